-- The console's Web API keys in its SQLite database (db/gui.db below the data
-- directory). The library only reads them.
-- Every statement ends with ";" at the end of a line.

CREATE TABLE IF NOT EXISTS GUI_WEBAPI_KEYS (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    NAME TEXT NOT NULL UNIQUE,
    HASH TEXT NOT NULL
);

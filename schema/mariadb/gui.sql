-- The console's Web API keys on a MariaDB (or MySQL) server; with a server
-- configured, the console's table lives in the same database as the daemon's.
-- The library only reads them. Names compare exactly (binary, no padding).
-- Every statement ends with ";" at the end of a line.

CREATE TABLE IF NOT EXISTS GUI_WEBAPI_KEYS (
    ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    NAME VARCHAR(255) NOT NULL UNIQUE,
    HASH VARCHAR(255) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

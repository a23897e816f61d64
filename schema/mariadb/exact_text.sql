-- Brings tables created by an earlier schema (VARCHAR(255) columns, the
-- server's default collation, which ignores case, accents and trailing
-- blanks) to exact text comparison and SQLite's lengths. `tnvctl db init`
-- runs the statement of each table whose collation is not utf8mb4_nopad_bin;
-- by hand, run the statements of the tables concerned. Stored keys that
-- differed only in case or trailing blanks stay, and are told apart from now on.
-- Every statement ends with ";" at the end of a line.

ALTER TABLE TNV_AUDIT DROP INDEX TNV_AUDIT_KEY_TIME,
    MODIFY USERNAME LONGTEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin,
    MODIFY REMOTE_ADDR LONGTEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin,
    MODIFY BASE_URL LONGTEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin,
    MODIFY EXTRA_DATA LONGTEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin,
    MODIFY AUDIT_KEY LONGTEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin,
    ADD INDEX TNV_AUDIT_KEY_TIME (AUDIT_KEY(255), CREATION_TIME),
    DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

ALTER TABLE TNV_AUDIT_PROGRESS
    MODIFY NODE_IP LONGTEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin,
    MODIFY NODE_NAME LONGTEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin,
    MODIFY EXTRA_DATA LONGTEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin,
    DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

ALTER TABLE TNV_NODES
    MODIFY NODE_NAME LONGTEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin,
    DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

ALTER TABLE TNV_NOTIFICATIONS
    MODIFY EXTRA_DATA LONGTEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin,
    DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

ALTER TABLE TNV_TASKS DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

ALTER TABLE TNV_MONITOR_RULES DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

ALTER TABLE TNV_MONITOR_RULE_TRIGGERS DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

ALTER TABLE TNV_MONITOR_RULE_CONDITIONS DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

ALTER TABLE TNV_MONITOR_ACTIONS DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

ALTER TABLE GUI_WEBAPI_KEYS
    MODIFY NAME VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin NOT NULL,
    MODIFY HASH VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin NOT NULL,
    DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin;

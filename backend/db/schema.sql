-- The station database: eleven tables, an index of the report list's blocks, the audit trail of
-- changes, and the version of this schema. Every column is NOT NULL; the program never writes NULL.
-- Lists are read without ORDER BY,
-- so they come in the order InnoDB keeps rows: insertion order.
--
-- Versions (station-db migrate brings an older database to the current one in place):
--   1  the first schema, recorded by no version row
--   2  report_table: res_data MEDIUMTEXT, the label's serial, indexes for finding reports;
--      report_blocks; every settings column TEXT, so any text the settings page takes fits
--   3  report_table: each report's own key (report_key) instead of a key over its contents;
--      part_add: one counter row per name (rows of one name merged)
--   4  counter_raises: the keys of the counters' recent raises;
--      report_table: who approved a rejection (approved_by), the station (station); audit_trail;
--      the station's account holds per table only the rights its commands use (reports and the
--      trail: INSERT and SELECT)
--   5  the server writes the audit trail: triggers on the audited tables, owned by the
--      administrator (audit/audit.cpp makes them; station-db init and migrate run it); the station's
--      account may only read the trail

CREATE TABLE sign_up (
    name     VARCHAR(255) NOT NULL,
    username VARCHAR(255) NOT NULL,
    password VARCHAR(255) NOT NULL,  -- the password's hash, never the password itself
    role     VARCHAR(64)  NOT NULL,
    KEY by_password (password)
);

CREATE TABLE user_logged (
    username VARCHAR(255) NOT NULL,
    role     VARCHAR(64)  NOT NULL
);

CREATE TABLE part_name_add (
    tavrin_part_name VARCHAR(255) NOT NULL,
    part_no          VARCHAR(255) NOT NULL,
    wo               VARCHAR(255) NOT NULL,
    fc               VARCHAR(255) NOT NULL,
    cable_id         VARCHAR(255) NOT NULL,
    day_target       INT          NOT NULL,
    print_type       VARCHAR(64)  NOT NULL,
    KEY by_part_no (part_no),
    KEY by_tavrin_part_name (tavrin_part_name)
);

CREATE TABLE part_add (
    part_name VARCHAR(255) NOT NULL,
    pass_     INT UNSIGNED NOT NULL DEFAULT 0,
    fail_     INT UNSIGNED NOT NULL DEFAULT 0,
    UNIQUE KEY by_part_name (part_name)  -- one counter row per name, also when two first uses overlap
);

-- Each raise of a counter, under the key its command made, written in the raise's transaction: a
-- raise run again because its answer was lost (a cluster node gone in the middle of the commit)
-- finds its key and raises nothing twice. A raise removes those older than a day.
CREATE TABLE counter_raises (
    raise_key BINARY(16) NOT NULL PRIMARY KEY,
    raised_at TIMESTAMP  NOT NULL DEFAULT CURRENT_TIMESTAMP,
    KEY by_raised_at (raised_at)
);

CREATE TABLE port_setting (
    tavrin_port   TEXT NOT NULL,
    printer_port  TEXT NOT NULL
);

CREATE TABLE rejection_setting (
    password      TEXT NOT NULL,  -- the flag "true"/"false" for rejection by password
    rejection_bin TEXT NOT NULL
);

CREATE TABLE printer_setting (
    print_size    TEXT NOT NULL,
    print_type    TEXT NOT NULL
);

CREATE TABLE shift_setting (
    start_time    TEXT NOT NULL,
    end_time      TEXT NOT NULL,
    shift_name    TEXT NOT NULL,
    shift_target  TEXT NOT NULL
);

CREATE TABLE cycle_setting (
    cycle         TEXT NOT NULL,
    cycle_pin     TEXT NOT NULL,
    rejection     TEXT NOT NULL
);

CREATE TABLE report_table (
    id       BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,  -- keeps rows in the order stored
    part_no  VARCHAR(255) NOT NULL,
    date     VARCHAR(32)  NOT NULL,
    time     VARCHAR(32)  NOT NULL,
    shift    VARCHAR(16)  NOT NULL,
    op_name  VARCHAR(255) NOT NULL,
    wo       VARCHAR(255) NOT NULL,
    fc       VARCHAR(255) NOT NULL,
    result   VARCHAR(16)  NOT NULL,
    res_data MEDIUMTEXT   NOT NULL,  -- 2 s of tester noise at 115200 baud, each byte as U+FFFD, is 69 KB
    error    VARCHAR(255) NOT NULL,
    serial   TEXT         NOT NULL DEFAULT '',  -- the text of the label printed for the tested part
    -- The report's own identity, 128 bits the station makes when it first saves the report: a
    -- report kept on disk and stored twice fails the second time with "Duplicate entry", while two
    -- reports with equal contents (two parts in one second, a clock set back) are both stored.
    -- Rows written without one (older rows, by hand) get a key of their own.
    report_key BINARY(16) NOT NULL DEFAULT (UNHEX(REPLACE(UUID(), '-', ''))),
    approved_by VARCHAR(255) NOT NULL DEFAULT '',  -- the Admin/QC who approved a rejection, or "rejection bin"
    station  VARCHAR(255) NOT NULL DEFAULT '',  -- the station's name ([station] name, else its host name)
    UNIQUE KEY by_report_key (report_key),
    -- Finding reports: a scanned label, and the report page's filters (InnoDB adds the id to each).
    KEY by_serial (serial(255)),
    KEY by_part (part_no, date, result),
    KEY by_operator (op_name, date, result),
    KEY by_date (date, result),
    KEY by_result (result)
);

-- The report list by position: block b holds the reports at positions [200 b, 200 b + 200) in the
-- order stored, named by the ids of its first and last report, with its passes and fails. The
-- station closes a block once its reports are stored (reports are only ever appended), so the
-- report page finds the report at any position, and counts them all, without reading them all.
CREATE TABLE report_blocks (
    block    INT UNSIGNED    NOT NULL PRIMARY KEY,
    first_id BIGINT UNSIGNED NOT NULL,
    last_id  BIGINT UNSIGNED NOT NULL,
    passes   INT UNSIGNED    NOT NULL,
    fails    INT UNSIGNED    NOT NULL,
    KEY by_last_id (last_id)
);

-- Every change of a user, a part or a setting, one row per row changed, written by the triggers
-- of audit/audit.cpp in the statement that makes the change: who made it (the station's signed-in
-- user, or "outside the station: " and the server account), when (the server's clock), the
-- command, and the row before and after, as JSON. Passwords never appear (only that one changed).
-- The station's account may only read rows: the server refuses it INSERT, UPDATE and DELETE here.
CREATE TABLE audit_trail (
    id       BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
    made_at  DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
    made_by  VARCHAR(255) NOT NULL,
    command  VARCHAR(64)  NOT NULL,
    before_rows MEDIUMTEXT NOT NULL,
    after_rows  MEDIUMTEXT NOT NULL,
    KEY by_made_at (made_at)
);

CREATE TABLE schema_version (
    version INT UNSIGNED NOT NULL PRIMARY KEY  -- one row per version applied; the highest is the schema's
);
INSERT INTO schema_version (version) VALUES (5);

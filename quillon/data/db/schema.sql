-- The studio's database. The studio reads and updates these tables; it never
-- creates or alters them.
CREATE TABLE appRunRecord (
    lastPortName TEXT,
    lastPortBaud INTEGER,
    openGlEnable BOOLEAN,
    lastMotorType INTEGER,
    -- Secrets kept as settings. They are obfuscation for the drive's service
    -- functions, not protection: anyone who can read this file can read them.
    workbookKey TEXT,       -- three ASCII digits: parameter workbook key and developer password
    servicePassword TEXT,   -- sent with "PASSWORD" before a guarded change
    secondPassword TEXT,    -- sent with "PASSWORD" after it
    faultHistGuard TEXT     -- four digits sent after "flthist" to clear the fault history
);
CREATE TABLE commonlyparam (funcCode TEXT);
CREATE TABLE settingparm (
    funcCode TEXT, name TEXT, defultValue TEXT, minValue TEXT, maxValue TEXT,
    unit TEXT, modifyMethod TEXT, effectiveMethod TEXT, coeAddr TEXT, "index" INTEGER
);

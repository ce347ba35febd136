-- Exactly one settings row. OpenGL drawing is off: the plot library of this
-- platform draws without it.
INSERT INTO appRunRecord (lastPortName, lastPortBaud, openGlEnable, lastMotorType,
                          workbookKey, servicePassword, secondPassword, faultHistGuard)
VALUES ('', 115200, 0, 0, '618', '5308', '8035', '1234');

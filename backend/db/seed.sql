-- The one row of each single-row table, as a new station starts.
INSERT INTO user_logged (username, role) VALUES ('', '');
INSERT INTO port_setting (tavrin_port, printer_port) VALUES ('/dev/ttyUSB0', '/dev/ttyUSB1');
INSERT INTO rejection_setting (password, rejection_bin) VALUES ('true', 'false');
INSERT INTO printer_setting (print_size, print_type) VALUES ('Size 1', 'Barcode');
INSERT INTO shift_setting (start_time, end_time, shift_name, shift_target) VALUES ('06:00', '14:00', 'A', '500');
INSERT INTO cycle_setting (cycle, cycle_pin, rejection) VALUES ('false', '1', '2');

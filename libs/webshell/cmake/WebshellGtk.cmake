# GTK backend: added below

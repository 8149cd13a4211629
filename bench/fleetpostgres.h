#pragma once
// The session store of a fleet in one PostgreSQL server, measured on a server the benchmark starts
// itself (initdb and pg_ctl in a temporary folder, as the `postgres` user when run as root):
// 16 sources of 1,000 jobs/s each go through the real writer into the day file and on to the
// server (ServerSync), and every row published must reach the server. The same rows are then sent
// once more into empty tables, timed, against a bare COPY of them by psql. Prints
//   postgres writer to copy ratio: X   (the writer's rows/s over COPY's; goal >= 0.5)
//   postgres lost rows: N              (published but not on the server; goal 0)
// Needs a QCoreApplication. Returns non-zero when it measured nothing (no server, no rows).
int runFleetPostgres();

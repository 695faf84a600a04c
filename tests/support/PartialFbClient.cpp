// A library that exports only the first entry points of the client, for the missing-entry-point error.
extern "C" {
int isc_attach_database() { return 1; }
int isc_detach_database() { return 1; }
int isc_database_info() { return 1; }
}

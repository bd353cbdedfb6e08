#pragma once
// The tables of the backend stand-in: the account tables that only the
// server touches, and the client tables reached through /rest/v1.

namespace tessaly::server {

class Database;

// Creates every table that does not exist yet. Safe to run at each start.
void createBackendSchema(Database& db);

}  // namespace tessaly::server

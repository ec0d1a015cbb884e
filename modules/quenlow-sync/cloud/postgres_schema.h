#pragma once
// The cloud's tables, row-level security and server functions in
// PostgreSQL. Installing is idempotent and needs a role that may create
// roles and schemas.

namespace cloud::pg {

const char* schemaSql();

}  // namespace cloud::pg

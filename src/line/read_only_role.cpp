/*
 * Decides with one catalog query whether a connection string's session could do more than read the
 * line's tables. The query finds the line's schema through veltora_units and collects every role
 * the current user is a member of. From those it picks at most one superuser, one owner of a
 * veltora_ table, and one role with a write right, preferring the current user itself and then the
 * first table name. ReadOnlyRefusal turns that single row into the first reason that applies,
 * checked in the order superuser, owner, writer, then read-only setting.
 */
#include "line/read_only_role.h"

#include "line/pg_connection.h"
#include "platform/shown_text.h"

namespace veltora::line {
namespace {

// Every role the session may become, every table of the line (those of
// the schema that holds veltora_units, measures and later ones included),
// and the first right beyond reading one of them holds there.
constexpr const char* kRightsQuery =
    "WITH line AS (SELECT relnamespace AS ns, relowner FROM pg_class WHERE oid = to_regclass('veltora_units')),"
    " roles AS (SELECT oid, rolname, rolsuper FROM pg_roles WHERE pg_has_role(current_user, oid, 'MEMBER')),"
    " tables AS (SELECT c.oid, c.relname, c.relowner FROM pg_class c, line"
    "  WHERE c.relnamespace = line.ns AND c.relname LIKE 'veltora\\_%' AND c.relkind IN ('r', 'p', 'v', 'm', 'f')),"
    " rights AS (SELECT unnest(ARRAY['INSERT', 'UPDATE', 'DELETE', 'TRUNCATE', 'REFERENCES', 'TRIGGER']) AS p)"
    " SELECT current_user, current_setting('default_transaction_read_only'), su.rolname, ow.rolname, ow.relname,"
    "  wr.rolname, wr.relname, wr.p FROM line"
    " LEFT JOIN LATERAL (SELECT rolname FROM roles WHERE rolsuper LIMIT 1) su ON true"
    " LEFT JOIN LATERAL (SELECT r.rolname, t.relname FROM roles r, tables t WHERE r.oid = t.relowner LIMIT 1) ow"
    "  ON true"
    " LEFT JOIN LATERAL (SELECT r.rolname, t.relname, g.p FROM roles r, tables t, rights g"
    "  WHERE has_table_privilege(r.oid, t.oid, g.p)"
    "   OR (g.p IN ('INSERT', 'UPDATE', 'REFERENCES') AND has_any_column_privilege(r.oid, t.oid, g.p))"
    "  ORDER BY r.rolname <> current_user, t.relname LIMIT 1) wr ON true";

}  // namespace

std::string ReadOnlyRefusal(const std::string& conninfo) {
  std::string error;
  PGconn* c = ConnectBounded(conninfo, &error);
  if (!c) return "cannot reach the line database: " + error;
  const TResult r(PQexec(c, kRightsQuery));
  PQfinish(c);
  const std::string grant = "; give it a role that may only read the line (veltora line grant ROLE --read-only)";
  if (!r.Ok()) return "cannot read the line's tables: " + OneLine(PQresultErrorMessage(r.R));
  // No row means to_regclass found no veltora_units: the line CTE is then empty, so the whole
  // query is.
  if (r.Rows() == 0) return "the line database has no line's tables (run veltora line init)";
  const std::string role = ShownText(r.Text(0, 0));
  // Adds the holding role only when it differs from the session role, e.g. superuser "admin"
  // reached from role "app".
  const auto through = [&](const std::string& other) {
    return ShownText(other) == role ? std::string()
                                    : " through role \"" + ShownText(other) + "\" (it may SET ROLE to it)";
  };
  if (!r.IsNull(0, 2)) return "role \"" + role + "\" is a superuser" + through(r.Text(0, 2)) + grant;
  if (!r.IsNull(0, 3))
    return "role \"" + role + "\" owns the line's table " + r.Text(0, 4) + through(r.Text(0, 3)) + grant;
  if (!r.IsNull(0, 5))
    return "role \"" + role + "\" may write to the line's tables (" + r.Text(0, 7) + " on " + r.Text(0, 6) + ")" +
           through(r.Text(0, 5)) + grant;
  // Column 1 holds "on" or "off"; this check is reached only once no role holds any power beyond
  // reading.
  if (r.Text(0, 1) != "on") return "the connection string's options turn read-only sessions off";
  return "";
}

}  // namespace veltora::line

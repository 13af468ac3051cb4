/*
 * Lays out the service's tables and holds the queries on legal documents and accounts that the
 * request handlers share. The tables must exist before seeding, which puts in two first documents
 * by the same path a later document takes. Account lookup finds a row, creates one or answers with
 * an empty id, as its caller asks. None of these methods locks mutex_, and the mutex is not
 * recursive, so a handler takes the lock first and then calls them.
 */
#include <string>

#include "service_internal.h"

namespace vq::account_service {

// ---- Storage -----------------------------------------------------------------------------------

void Service::create_schema() {
  // IF NOT EXISTS lets this run again on a database that already holds data, but it leaves an
  // existing table as it is: a column added here does not reach a database created earlier. No
  // foreign keys are declared, so deleting an account does not remove its rows in other tables.
  // INTEGER times are in seconds while TEXT times are written out, so the two forms cannot be
  // compared directly.
  db_.exec(R"sql(
    CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS app_policy(app TEXT PRIMARY KEY, min_version TEXT NOT NULL,
                                          blocked_versions TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS accounts(id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE,
      language TEXT NOT NULL DEFAULT 'es', analytics_id TEXT NOT NULL, age_confirmed INTEGER NOT NULL DEFAULT 0,
      provider TEXT NOT NULL, created_at INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS sessions(id TEXT PRIMARY KEY, account_id TEXT NOT NULL, provider TEXT NOT NULL,
      created_at INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE IF NOT EXISTS refresh_tokens(token TEXT PRIMARY KEY, session_id TEXT NOT NULL,
      used INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE IF NOT EXISTS auth_codes(code TEXT PRIMARY KEY, email TEXT NOT NULL, provider TEXT NOT NULL,
      challenge TEXT NOT NULL, created_at INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE IF NOT EXISTS otp_codes(email TEXT PRIMARY KEY, code TEXT NOT NULL, create_user INTEGER NOT NULL,
      created_at INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE IF NOT EXISTS devices(id TEXT PRIMARY KEY, account_id TEXT NOT NULL, app TEXT NOT NULL,
      name TEXT NOT NULL, os TEXT NOT NULL, app_version TEXT NOT NULL, session_id TEXT,
      last_seen_at TEXT NOT NULL, revoked_at TEXT);
    CREATE TABLE IF NOT EXISTS legal_documents(id TEXT PRIMARY KEY, kind TEXT NOT NULL, version TEXT NOT NULL,
      language TEXT NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL, current INTEGER NOT NULL DEFAULT 1,
      seq INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS legal_acceptances(account_id TEXT NOT NULL, document_id TEXT NOT NULL,
      age_confirmed INTEGER NOT NULL, accepted_at TEXT NOT NULL, PRIMARY KEY(account_id, document_id));
    CREATE TABLE IF NOT EXISTS consents(seq INTEGER PRIMARY KEY AUTOINCREMENT, account_id TEXT NOT NULL,
      device_id TEXT, granted INTEGER NOT NULL, notice_version TEXT NOT NULL, purpose TEXT NOT NULL,
      created_at TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS feedback(seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,
      account_id TEXT NOT NULL, app TEXT NOT NULL, app_version TEXT NOT NULL, body TEXT NOT NULL,
      category TEXT NOT NULL, os TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'new', created_at TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS feedback_replies(seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,
      feedback_id TEXT NOT NULL, author_id TEXT, author_type TEXT NOT NULL, body TEXT NOT NULL,
      created_at TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS otp_windows(email TEXT PRIMARY KEY, started_at INTEGER NOT NULL,
      sends INTEGER NOT NULL, attempts INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS reauth(account_id TEXT PRIMARY KEY, verified_at INTEGER NOT NULL);
    CREATE TABLE IF NOT EXISTS notices(seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,
      kind TEXT NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL, link TEXT, visible_from TEXT NOT NULL);
  )sql");
}

int64_t Service::next_document_seq() {
  // COALESCE turns the null maximum of an empty table into 0, so the first document gets 1; with 1
  // and 2 stored, the next gets 3.
  auto rows = db_.query("SELECT COALESCE(MAX(seq), 0) + 1 FROM legal_documents");
  return std::stoll(text(rows[0], 0));
}

// One current privacy document and one current terms document.
void Service::seed_documents() {
  // A single row of either kind stops the seeding, so documents added later survive another call.
  if (!db_.query("SELECT 1 FROM legal_documents LIMIT 1").empty()) return;
  add_document(
      "privacy", "2026-01", "es", "Política de privacidad",
      "Guardamos tus guiones en este equipo. La cuenta solo guarda lo necesario para iniciar sesión.");
  add_document("terms", "2026-01", "es", "Condiciones de uso",
               "Usa el programa para preparar y leer tus propios textos.");
}

std::string Service::add_document(const std::string& kind, const std::string& version,
                                  const std::string& language, const std::string& title,
                                  const std::string& body) {
  std::string id = new_uuid();
  // Must run before the insert, or it would clear the new row's own flag as well. It goes by kind
  // alone, so a new document retires the current one whatever its language.
  db_.query("UPDATE legal_documents SET current = 0 WHERE kind = ?", {kind});
  db_.query(
      "INSERT INTO legal_documents(id, kind, version, language, title, body, current, seq) "
      "VALUES (?, ?, ?, ?, ?, ?, 1, ?)",
      {id, kind, version, language, title, body, next_document_seq()});
  return id;
}

// The account for an address, created on first use.
std::string Service::account_for(const std::string& email, const std::string& provider, bool create) {
  auto rows = db_.query("SELECT id FROM accounts WHERE email = ?", {email});
  // The stored account wins whatever provider is passed: an address that first came through google
  // and later uses a one-time code keeps one account, with google as its provider.
  if (!rows.empty()) return text(rows[0], 0);
  // The empty id means that no account exists; callers test for it before they go on.
  if (!create) return {};
  std::string id = new_uuid();
  // The columns left out take their defaults, so a new account starts with language 'es' and its
  // age not confirmed.
  db_.query("INSERT INTO accounts(id, email, analytics_id, provider, created_at) VALUES (?, ?, ?, ?, ?)",
            {id, email, new_uuid(), provider, now_seconds()});
  return id;
}

}  // namespace vq::account_service

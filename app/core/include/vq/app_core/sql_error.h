#pragma once
// The one failure text the page sees for a database failure, "database error (N)", N being the
// category of the SQLite result code (0 when the failure is not SQLite's). Apart from sql.h so that
// code with its own statement wrapper can share the texts. Pure; any thread.

#include <string>

#include "vq/base/result.h"

namespace vq::app {

// 0..23 from the low byte of a (possibly extended) result code.
int database_error_category(int result_code);
// "database error (N)" for a result code; category 0 for `result_code` 0.
Error database_error(int result_code);
// "database error (0)": a failure that is not an SQLite code (no row, a value of the wrong type).
Error database_error_other();
// The text of an error: always "database error (N)".
std::string database_error_text(const Error& error);
// True for the categories a wrong key produces (9 corrupt, 22 not a database).
bool is_wrong_key_error(const Error& error);

}  // namespace vq::app

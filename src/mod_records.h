// The connection records module (-J[FILE]): one record per connection, for programs, as JSON
// Lines or CSV (doc/records.md is the schema).
#ifndef SEGSCOPE_MOD_RECORDS_H
#define SEGSCOPE_MOD_RECORDS_H

#include <cstddef>

#include "connection.h"
#include "util.h"

int records_init(int argc, char* argv[]);
// Writes the records of the run; also the module's routine on an interrupt, after the partial
// reports.
void records_done();
void records_usage();
// Forgets the file named by -J, as at start. For tests (run_reset).
void records_reset();

// The texts of the records, from bytes that may be anything (names come from the host
// database): a JSON string with its quotes, in ASCII (every other character as \uXXXX, a byte
// that is not UTF-8 as U+FFFD); a CSV field (RFC 4180: quoted when it holds a comma, a quote,
// CR or LF; quotes doubled), in UTF-8 (a byte that is not UTF-8 as U+FFFD). Each writes at p and
// returns the end; p has room for records_text_room(n) bytes for a text of n bytes.
char* records_json_text(char* p, const char* text, size_t n);
char* records_csv_text(char* p, const char* text, size_t n);
constexpr size_t records_text_room(size_t n) { return 6 * n + 2; }

#endif

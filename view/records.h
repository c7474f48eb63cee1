// segscope-view: the connection records that segscope writes (-J: JSON Lines, or CSV with
// the same fields), read for the facts that the page's table shows of each connection. A
// records file is input like any other: any line may be damaged or hostile, and each one
// that is no record is named by its number and left out.
#ifndef SEGSCOPE_VIEW_RECORDS_H
#define SEGSCOPE_VIEW_RECORDS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "graph.h"
#include "report.h"

namespace view {

struct RecordsRead {
    // One entry per record, in the file's order: its key (the host letters, "a2b") and its
    // facts; no report text. `dir` is for the caller to fill in.
    std::vector<ReportEntry> entries;
    std::vector<Error> errors;   // the lines not read (the first line of a CSV row), in order
    size_t errors_unlisted = 0;  // beyond the first kRecordErrorsListed, only counted
};

constexpr size_t kRecordErrorsListed = 100;

// The longest text of a record that is read (a host name with its service, an address): a
// longer one makes its line no record.
constexpr size_t kRecordTextMax = 4096;

// The most columns a CSV header may have (a record of today has some 170): the cells of a row
// beyond its header's, or of a header beyond this, are counted, not kept, so that a row of
// commas costs no memory.
constexpr size_t kRecordColumnsMax = 4096;

// Records of the schema 1 (doc/records.md): one JSON object a line, or, when `csv`, RFC 4180
// CSV with a header row of the fields' names (the direction fields as a2b_NAME and b2a_NAME,
// the losses and limits figures as a2b_diag_NAME). Blank lines are left out; fields the table
// does not show are skipped (and new fields of a later segscope too); a line that is not a
// JSON object, holds a field of the wrong type, has a schema other than 1, has no host
// letters or repeats a connection's is an error.
RecordsRead parse_records(std::string_view text, bool csv);

// Whether a records file is CSV: its name ends in ".csv" (in any case), as segscope chooses
// the format, or its first line begins with the header's first field ("schema,").
bool records_are_csv(std::string_view path, std::string_view text);

}  // namespace view

#endif

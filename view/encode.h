// segscope-view: what the page writer and the SVG writer share: the axes as drawn (unwrapped
// sequence numbers, origins, units), the grouping of files into connections, and text
// escaping.
#ifndef SEGSCOPE_VIEW_ENCODE_H
#define SEGSCOPE_VIEW_ENCODE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graph.h"

namespace view {

// How one axis's values are written: either as integers ((value - origin) / scale, exact),
// or as doubles.
struct Axis {
    bool integer = true;
    bool unwrapped = false;   // unsigned 32-bit values taken as one continuous range
    double origin = 0;        // the axis's first value
    double scale = 1;         // every (value - origin) is a multiple of it
    double min = 0, max = 0;  // range of the values as drawn (unwrapped where unwrapped)
    bool any = false;         // some value at all
};

// An unsigned axis is unwrapped when its label names sequence numbers, or, without a label,
// when its values straddle the end of the 32-bit space but lie close together across it.
bool wants_unwrap(const Graph& g, bool x_axis);

// Unwrapping by 32-bit serial arithmetic: each value is taken as the number nearest to a
// reference, which starts at the first value and follows the values that lie within 2^30 of
// it, so that a transfer of many gigabytes stays continuous and a stray value (an ack field
// of zero) does not drag the reference away.
class Unwrapper {
public:
    double operator()(double raw);

private:
    bool started_ = false;
    uint32_t ref_ = 0;
    double ref_unwrapped_ = 0;
};

// The graph's coordinates as drawn: unwrapped axes replaced in place, and each axis's
// description for the writers.
struct Prepared {
    Axis x, y;
};
Prepared prepare(Graph& g);

// Characters of the page's item stream (rules.h): a number in digits of 5 bits with a
// continuation bit, a double in 11 characters of 6 bits, each from '?' to '~' (no character
// that HTML or a script element treats specially).
void put_varint(std::string& out, uint64_t v);
inline uint64_t zigzag(int64_t v) { return (uint64_t(v) << 1) ^ uint64_t(v >> 63); }
void put_double(std::string& out, double v);

// The stream of one graph's items, as the page's script decodes it: for each item its kind's
// code, its coordinates (an integer axis as the zigzag-coded difference from the axis's last
// value, in the axis's unit; a double axis as the double), and a text item's text index; a
// change of colour as the colour op followed by the colour's number.
std::string encode_items(const Graph& g, const Prepared& p);

// The stream read back as the page's script reads it, for the tests and the fuzz target: an
// item's coordinates are the values as drawn (origin + difference sums times the scale).
// False, with what is wrong in `why`, for a stream that the script would refuse or read
// wrong: a bad character, a number cut short, a bad kind or colour, an integer beyond 2^53.
struct DecodedItem {
    Kind kind;
    uint8_t colour;
    double x1, y1, x2, y2;
    uint32_t text;
};
bool decode_items(std::string_view s, const Prepared& p, std::vector<DecodedItem>& out,
                  std::string& why);

// Files of one connection: "a2b_tsg.xpl" and "b2a_rtt.xpl" of one directory share the key
// "a2b"; a file not named this way is a group of its own (its name is the key). `direction`
// is the part before the first '_' ("b2a"), `kind` the rest without ".xpl" ("tsg"). Files of
// other directories are other runs: "run1/a2b_tsg.xpl" and "run2/a2b_tsg.xpl" are different
// connections of the same key.
struct FileKey {
    std::string dir;  // as directory_of gives it
    std::string group;
    std::string direction;
    std::string kind;
    bool connection = false;
};
FileKey file_key(std::string_view file_name);

// The hosts of a connection from one of its graph titles: "A_==>_B (time sequence graph)"
// gives "A ⇄ B"; a title of another form, without its words in parentheses.
std::string hosts_of_title(std::string_view title);

// The directory part of a path, without "." steps and the final '/': "" for "x.xpl" and
// "./x.xpl", "run1" for "run1//x.xpl" and "./run1/x.xpl", "/" for "/x.xpl".
std::string directory_of(std::string_view path);

// Host letters count in base 26: "z" comes before "ba".
bool host_letters_before(std::string_view a, std::string_view b);

// Text made safe: invalid UTF-8 and noncharacters replaced by U+FFFD, control characters
// dropped (tabs become spaces unless kept).
std::string clean_utf8(std::string_view s, bool keep_tabs = false);
std::string html_escape(std::string_view s);  // for element content and attribute values
std::string json_string(std::string_view s);  // a quoted JSON string, safe inside <script>

// A number as the shortest decimal text that reads back the same.
std::string number_text(double v);
// The whole of t read as a finite double (read_finite, graph.h); NaN when it is not one, or
// not all of t is read. Callers check their own grammar first.
double finite_number(std::string_view t);

}  // namespace view

#endif

// The HTTP module (-H[P]).
#include <gtest/gtest.h>

#include "harness.h"

using namespace capbuild;
using e2e::contains;
using e2e::TempDir;

namespace {

// The client has the lower address, and the tests send its SYN first, so the reports expect it on
// the left as direction a2b.
const uint32_t C = ip4(10, 0, 0, 1), S = ip4(10, 0, 0, 2);

// Copies exactly the characters of the string, with no closing NUL, so the byte counts expected
// below equal the string lengths.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Client at 10.0.0.1:1024, server 10.0.0.2:port.
struct Exchange {
    // Declared before c because members are constructed in this order and c is handed this vector.
    // Whatever c sends is appended here, and the tests then turn it into a capture file.
    std::vector<Record> recs;
    Conn c;
    // A different cport gives a second exchange its own connection when both captures are read in
    // one run.
    explicit Exchange(uint16_t port = 80, uint16_t cport = 1024) : c(recs, C, cport, S, port) {}
    // The first argument of send is the direction: true from the client, false from the server.
    // The text itself is the payload, so the numeric length stays 0.
    void request(double t, const std::string& req) { c.send(true, t, ACK | PSH, 0, {}, text(req)); }
    void reply(double t, const std::string& rep) { c.send(false, t, ACK | PSH, 0, {}, text(rep)); }
    void ack(double t) { c.send(true, t, ACK, 0); }
};

// 26 bytes of request line, 9 of Host and 2 for the blank line make the 37 bytes that the data
// dump must announce.
const std::string kReq = "GET /index.html HTTP/1.0\r\nHost: x\r\n\r\n";
// 17 + 19 + 2 bytes of header and 5 of body make 43. The reports count all 43 under "Byte count",
// while "Content len" repeats only the 5 that the header states.
const std::string kRep = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";

}  // namespace

// Checks one complete exchange in each place the module writes to: standard error, the data dump,
// the report and http.times.
TEST(Http, OneRequest)
{
    Exchange x;
    x.c.handshake(10.0);
    x.request(10.1, kReq);
    x.reply(10.2, kRep);
    x.ack(10.3);
    x.c.close(10.4);
    TempDir d;
    e2e::Result r = d.run({"-n", "-H", d.capture("h.pcap", pcap_file(x.recs))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Capturing HTTP traffic (port 80)\n");
    // The dump starts each line with a tab and leaves out the carriage returns, which the "Get
    // string" row keeps. The last two empty rows are the blank line that ends the header and the
    // empty rest after its newline.
    EXPECT_TRUE(contains(r.out, "========================================\n"
                                "TCP Data (37 bytes):\n"
                                "\tGET /index.html HTTP/1.0\n"
                                "\tHost: x\n"
                                "\t\n"
                                "\t\n"))
        << r.out;
    // The last ACK is the one at 10.403 that ends the close begun at 10.4, not the plain ACK at
    // 10.3. The elapsed time is therefore 10.403 - 10.100 = 0.303.
    const std::string report = "Http module output:\n"
                               "10.0.0.1:1024 ==> 10.0.0.2:80 (a2b)\n"
                               "\tSyn Time:      Thu Jan  1 00:00:10.000000 (10.000)\n"
                               "\tGet Time:      Thu Jan  1 00:00:10.100000 (10.100)\n"
                               "\tLastack Time:  Thu Jan  1 00:00:10.403000 (10.403)\n"
                               "\tFin Time:      Thu Jan  1 00:00:10.402000 (10.402)\n"
                               "\tGet string:    /index.html HTTP/1.0\r\n"
                               "\tContent len:   5 bytes (server string)\n"
                               "\tByte count:    43 bytes (by count)\n"
                               "\tElapsed time:  0.303 seconds (GET to LASTACK)\n"
                               "\tPersist count: 1\n";
    EXPECT_TRUE(contains(r.out, report)) << r.out;
    EXPECT_EQ(d.files(), std::vector<std::string>{"http.times"});
    // The fields are the SYN, GET, last ACK and FIN times, the content length and the request
    // string. The string keeps its carriage return.
    EXPECT_EQ(d.file("http.times"), "10.000 10.100 10.403 10.402 5 /index.html HTTP/1.0\r\n");
}

// Two requests on one connection get a record each, and only the first carries the SYN time. No
// close is sent, so both FIN times stay 0.000.
TEST(Http, TwoRequestsOnOneConnectionAndRetransmittedReply)
{
    Exchange x;
    x.c.handshake(1.0);
    x.request(1.1, "GET /a HTTP/1.1\r\n\r\n");
    x.reply(1.2, "HTTP/1.1 200 OK\r\ncontent-length: 512\r\n\r\n");
    x.ack(1.25);
    // The lower-case method must be found as well. This segment also carries the last ACK the
    // client sends, so the second record has 1.300 for both GET and last ACK, and an elapsed time
    // of 0.000.
    x.request(1.3, "get /b HTTP/1.1\r\n\r\n");
    // Must be read before the reply is sent, since sending moves next_b on. The segment at 1.5
    // then repeats the first 10 bytes of that reply.
    uint32_t seq = x.c.next_b;
    // 17 + 20 + 2 = 39 bytes. With the 10 repeated ones the expected byte count is 49, so
    // retransmitted bytes are counted again. There is no blank after the colon here, and the
    // length expected for this form is 12.
    x.reply(1.4, "HTTP/1.1 200 OK\r\nCONTENT-LENGTH:512\r\n\r\n");
    x.c.send_seq(false, 1.5, seq, ACK, 10);  // retransmitted reply bytes
    TempDir d;
    e2e::Result r = d.run({"-n", "-H", d.capture("h.pcap", pcap_file(x.recs))});
    EXPECT_TRUE(contains(r.out, "\tGet string:    /a HTTP/1.1\r\n"
                                "\tContent len:   512 bytes (server string)\n"
                                "\tByte count:    40 bytes (by count)\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\tSyn Time:              <the epoch>        (0.000)\n"
                                "\tGet Time:      Thu Jan  1 00:00:01.300000 (1.300)\n"));
    EXPECT_TRUE(contains(r.out, "\tGet string:    /b HTTP/1.1\r\n"
                                "\tContent len:   12 bytes (server string)\n"
                                "\tByte count:    49 bytes (by count)\n"
                                "\tElapsed time:  0.000 seconds (GET to LASTACK)\n"
                                "\tPersist count: 2\n"))
        << r.out;
    EXPECT_EQ(d.file("http.times"), "1.000 1.100 1.250 0.000 512 /a HTTP/1.1\r\n"
                                    "0.000 1.300 1.300 0.000 12 /b HTTP/1.1\r\n");
}

// Covers a request that does not begin with the connection's first data, then captures whose
// packets were cut short.
TEST(Http, GetInALaterSegmentAndCutCaptures)
{
    Exchange x;
    x.c.handshake(1.0);
    x.request(1.1, "\r\n");
    x.request(1.2, "GET /late HTTP/1.1\r\n\r\n");
    TempDir d;
    e2e::Result r = d.run({"-n", "-H", d.capture("h.pcap", pcap_file(x.recs))});
    EXPECT_TRUE(contains(r.out, "\tGet Time:      Thu Jan  1 00:00:01.200000 (1.200)\n")) << r.out;
    // The segment with only a line break must not count as a request of its own, hence one record
    // and no second.
    EXPECT_TRUE(contains(r.out, "\tPersist count: 1\n"));
    EXPECT_FALSE(contains(r.out, "\tPersist count: 2\n"));

    // A snapshot length that stops before the request line: the request is lost.
    TempDir d2;
    // 14 bytes of Ethernet header and 40 of IPv4 and TCP headers leave 2 bytes of payload. Of the
    // later request only "GE" remains, too little to recognise.
    r = d2.run({"-n", "-H", d2.capture("h.pcap", pcap_file(snap(x.recs, 14 + 40 + 2)))});
    EXPECT_TRUE(contains(r.out, "\tGet string:    \n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\tGet Time:              <the epoch>        (0.000)\n"));

    // A Content-Length whose number is cut by the snapshot, and a huge one.
    Exchange y;
    // The number does not fit an int, and the expected length is the largest one, 2147483647.
    // There is no handshake: the reply alone must be enough for a record.
    y.reply(1.0, "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n");
    Exchange z(80, 1025);
    // The "4" is the last byte of the frame, so cutting one byte below removes the whole number
    // and the length reads as 0.
    z.reply(1.0, "HTTP/1.1 200 OK\r\nContent-Length: 4");
    TempDir d3;
    r = d3.run({"-n", "-H", d3.capture("y.pcap", pcap_file(y.recs)),
                d3.capture("z.pcap", pcap_file(snap(z.recs, z.recs[0].data.size() - 1)))});
    EXPECT_TRUE(contains(r.out, "\tContent len:   2147483647 bytes (server string)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\tContent len:   0 bytes (server string)\n")) << r.out;
}

// The capture uses port 81 throughout, so whether a report appears shows which port the module was
// watching.
TEST(Http, PortArgumentsAndQuietRuns)
{
    Exchange x(81);
    x.c.handshake(1.0);
    x.request(1.1, kReq);
    TempDir d;
    std::string f = d.capture("h.pcap", pcap_file(x.recs));
    e2e::Result r = d.run({"-H", "-n", f});
    EXPECT_FALSE(contains(r.out, "Http module output:"));
    // This has to be checked before the next run. The runs share one work directory, and a run
    // that reports a request leaves http.times in it.
    EXPECT_TRUE(d.files().empty());

    r = d.run({"-H81", "-n", f});
    EXPECT_TRUE(contains(r.out, "Http module output:\n10.0.0.1:1024 ==> 10.0.0.2:81 (a2b)\n"));

    r = d.run({"-H81", "-H82", "-n", f});
    EXPECT_EQ(r.err, "Capturing HTTP traffic (port 81)\nCapturing HTTP traffic (port 82)\n");
    // With two -H options the later one decides: port 82 is watched and the connection on port 81
    // gives no report.
    EXPECT_FALSE(contains(r.out, "Http module output:"));

    r = d.run({"-Hx", "-n", "-dddd", f});
    // An argument that is not a number leaves the default port 80. The debug output shows the
    // module's read and cleanup routines being called although no connection uses that port.
    EXPECT_TRUE(contains(r.err, "Capturing HTTP traffic (port 80)\n"));
    EXPECT_TRUE(contains(r.err, "Calling read routine for module \"http\"\n"));
    EXPECT_TRUE(contains(r.err, "Calling cleanup for module \"http\"\n"));

    // A module argument after the first file name is passed over by the file loop.
    r = d.run({"-n", f, "-H81"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "2 args remaining, starting with '" + f + "'\n"));
    // The two remaining arguments are the file and -H81. The option still takes effect although it
    // follows the file name.
    EXPECT_TRUE(contains(r.out, "Http module output:\n"));
}

TEST(Http, RealSampleCapture)
{
    // Recorded on loopback: two requests on one keep-alive connection, then a missing page.
    TempDir d;
    e2e::Result r = d.run({"-n", "-H", SEGSCOPE_DATA "/sample.pcap"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string times = d.file("http.times");
    std::vector<std::string> l = e2e::lines(times);
    // Stops the test here on a wrong count, since the checks below index three lines.
    ASSERT_EQ(l.size(), 3u) << times;
    // e2e::lines splits at the newline only, so the carriage return of the request line is still
    // at the end of each entry.
    EXPECT_TRUE(contains(l[0], " /index.html HTTP/1.1\r")) << l[0];
    EXPECT_TRUE(contains(l[1], " /blob.txt HTTP/1.1\r")) << l[1];
    EXPECT_EQ(l[1].rfind("0.000 ", 0), 0u);  // the second request on a connection: no SYN time
    EXPECT_TRUE(contains(l[2], " /missing.html HTTP/1.1\r")) << l[2];
    EXPECT_TRUE(contains(r.out, "\tPersist count: 2\n"));
    EXPECT_TRUE(contains(r.out, "\tContent len:   12000 bytes (server string)\n"));
}

// The other request methods are recognised at the start of a request's payload (a body's
// text cannot match); a GET anywhere, as before. The elapsed time is printed only between two
// times that were seen.
TEST(Http, RequestMethodsAndElapsedTimes)
{
    const std::string no_request = "\tElapsed time:  unknown (no request seen)\n";
    // From the request at 1.1 to the client's ACK at 1.3.
    const std::string elapsed = "\tElapsed time:  0.200 seconds (GET to LASTACK)\n";
    struct Case {
        std::string request;
        std::string get_string;  // as printed, "" for none
        std::string elapsed;
    };
    // Several inputs hold "get " away from the start: "action=get now", "/target HTTP" and "/get
    // it". Since a GET matches anywhere and in either case, these show that a method at the start
    // of the payload takes precedence. The other methods need upper case and a following blank.
    const std::vector<Case> cases = {
        {"HEAD /a HTTP/1.1\r\n\r\n", "/a HTTP/1.1\r", elapsed},
        {"POST /form HTTP/1.1\r\nContent-Length: 14\r\n\r\naction=get now", "/form HTTP/1.1\r",
         elapsed},
        {"POST /target HTTP/1.1\r\n\r\n", "/target HTTP/1.1\r", elapsed},
        {"PUT /x HTTP/1.1\r\n\r\n", "/x HTTP/1.1\r", elapsed},
        {"DELETE /x HTTP/1.1\r\n\r\n", "/x HTTP/1.1\r", elapsed},
        {"OPTIONS * HTTP/1.1\r\n\r\n", "* HTTP/1.1\r", elapsed},
        {"PATCH /x HTTP/1.1\r\n\r\n", "/x HTTP/1.1\r", elapsed},
        {"CONNECT example.org:443 HTTP/1.1\r\n\r\n", "example.org:443 HTTP/1.1\r", elapsed},
        {"TRACE / HTTP/1.1\r\n\r\n", "/ HTTP/1.1\r", elapsed},
        {"HEAD", "", no_request},  // no blank after it
        {"head /a HTTP/1.1\r\n\r\n", "", no_request},
        {"HEADER /a HTTP/1.1\r\n\r\n", "", no_request},
        {"xHEAD /a HTTP/1.1\r\n\r\n", "", no_request},
        {"\r\nPOST /a HTTP/1.1\r\n\r\n", "", no_request},
        {"xx GET /y HTTP/1.0\r\n\r\n", "/y HTTP/1.0\r", elapsed},  // GET anywhere
        {"HEAD /get it\r\n\r\n", "/get it\r", elapsed},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request);
        Exchange x;
        x.c.handshake(1.0);
        x.request(1.1, k.request);
        x.reply(1.2, kRep);
        x.ack(1.3);
        TempDir d;
        e2e::Result r = d.run({"-n", "-H", d.capture("h.pcap", pcap_file(x.recs))});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "\tGet string:    " + k.get_string + "\n")) << r.out;
        // The reply is counted and one record is printed even where no request was recognised;
        // only the elapsed time differs.
        EXPECT_TRUE(contains(r.out, "\tByte count:    43 bytes (by count)\n" + k.elapsed +
                                        "\tPersist count: 1\n"))
            << r.out;
        if (k.get_string.empty()) {
            EXPECT_TRUE(contains(r.out, "\tGet Time:              <the epoch>        (0.000)\n"));
        }
    }

    // A request whose last ACK was not seen: a server whose sequence numbers lie in the upper
    // half is acknowledged beyond nothing until it sends data, and the capture ends first.
    std::vector<Record> recs;
    // The handshake acknowledges 0x90000001. In sequence arithmetic modulo 2^32 that is more than
    // 0x80000000 past zero and so lies before it, which is why no last ACK is expected.
    Conn c(recs, C, 1024, S, 80, 1000, 0x90000000u);
    c.handshake(1.0);
    c.send(true, 1.1, ACK | PSH, 0, {}, text(kReq));
    TempDir d;
    e2e::Result r = d.run({"-n", "-H", d.capture("h.pcap", pcap_file(recs))});
    EXPECT_TRUE(contains(r.out, "\tGet Time:      Thu Jan  1 00:00:01.100000 (1.100)\n"
                                "\tLastack Time:          <the epoch>        (0.000)\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\tElapsed time:  unknown (no LASTACK seen)\n")) << r.out;
    // The file keeps its fields: a time not seen is 0.000 there.
    EXPECT_EQ(d.file("http.times"), "1.000 1.100 0.000 0.000 0 /index.html HTTP/1.0\r\n");
}

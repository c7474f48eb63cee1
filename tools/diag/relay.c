/*
 * relay: a user-space Ethernet relay between two interfaces, for recording TCP
 * experiments whose impairments are known exactly.
 *
 * Every frame read on interface A is sent on interface B ("ab"), every frame read
 * on B is sent on A ("ba"), after what the rules below do to it. Every frame is
 * logged, one line each, with the time it was read, the time it was sent (or "-"),
 * what was done to it and its TCP fields, so that a recording's ground truth can
 * be derived from the log instead of from a guess.
 *
 * Offsets OFF are TCP data offsets of the direction named: offset 0 is the first
 * data byte after the SYN. A rule with offsets fires once per offset, on the first
 * frame of that direction that carries the byte at that offset (the original, not
 * a later resend), and only for the connection whose port is given with -p (any,
 * without -p). DIR is "ab" or "ba".
 *
 *   -d DIR:MS          hold every frame of DIR for MS milliseconds (a path delay)
 *   -x DIR:OFF[,OFF]   drop the frame that carries OFF
 *   -k DIR:OFF:MS      blackhole: from the frame of DIR that carries OFF, drop
 *                      every frame of both directions for MS milliseconds
 *   -s DIR:OFF:MS      stall (delay spike): from the frame that carries OFF, hold
 *                      every frame of DIR until MS milliseconds later, then send
 *                      them in order; nothing is dropped
 *   -r DIR:OFF[,OFF]:N reorder: hold the frame that carries OFF until N frames of
 *                      DIR that arrived after it have been sent (or, if fewer come,
 *                      until 2 ms after it was due), then send it
 *   -u DIR:OFF[,OFF]   duplicate: send the frame that carries OFF twice
 *   -h DIR:OFF[,OFF]   hide: send the frame that carries OFF with PACKET_QDISC_BYPASS,
 *                      which hands it to the driver without the packet taps, so a
 *                      tcpdump on the output interface does not see it
 *
 * Frames that the output interface's qdisc drops (send fails with ENOBUFS, as a
 * tbf queue that is full makes it) are logged as "qdrop".
 *
 * Log line: t_in t_out relay dir action hash caplen len l3 src sport dst dport
 *           seq ack flags paylen off note
 * t_in and t_out are CLOCK_REALTIME seconds with nanoseconds; hash is FNV-1a 64
 * of the frame's first min(len, SNAP) bytes (SNAP = -S, default 128), so that a
 * log line can be matched to the frame in a capture taken with the same snap
 * length. Non-TCP frames have "-" for the TCP fields. off is the data offset of
 * the frame's first byte, or "-".
 *
 * Stops on SIGTERM or SIGINT, writes a "# stats" line per socket and exits.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <inttypes.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAXFRAME 2048
#define MAXOFFS 64
#define MAX_HOLD_NS ((int64_t)2000000)
#define NS ((int64_t)1000000000)

enum { AB = 0, BA = 1 };
static const char *dirname_[2] = {"ab", "ba"};

struct frame {
	struct frame *next;
	int64_t t_in, t_out;  /* t_out: when it is due */
	int dir;
	const char *action;   /* what was done, for the log */
	int hide;
	int len;
	unsigned char data[MAXFRAME];
};

struct offrule {
	int dir;
	int n;
	uint32_t off[MAXOFFS];
	int used[MAXOFFS];
	int arg;
	int active;
};

struct queue {
	struct frame *head, *tail;
};

static volatile sig_atomic_t stop;
static const char *relay_name = "R";
static FILE *logf;
static int snap = 128;
static int port_filter = -1;

static int64_t delay_ns[2];
static struct offrule drops, dups, hides, reorders;
static struct offrule blackhole, stall;
static int64_t blackhole_end = -1, stall_end[2] = {-1, -1};
static int blackhole_both;
static struct queue q[2];
#define MAXHELD 16
static struct frame *held[2][MAXHELD];
static int held_count[2][MAXHELD];
static int64_t held_deadline[2][MAXHELD];
static int nheld[2];

/* Initial sequence numbers seen in SYNs, per direction, for the offsets. */
static int have_isn[2];
static uint32_t isn[2];

static void
die(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	fprintf(stderr, "relay: ");
	vfprintf(stderr, fmt, ap);
	fprintf(stderr, "\n");
	va_end(ap);
	if (logf)
		fflush(logf);
	exit(2);
}

static int64_t
now_ns(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return (int64_t)ts.tv_sec * NS + ts.tv_nsec;
}

static void
on_signal(int sig)
{
	(void)sig;
	stop = 1;
}

static int
parse_dir(const char **s)
{
	if (strncmp(*s, "ab:", 3) == 0) {
		*s += 3;
		return AB;
	}
	if (strncmp(*s, "ba:", 3) == 0) {
		*s += 3;
		return BA;
	}
	die("direction must be ab: or ba: in '%s'", *s);
	return -1;
}

/* "DIR:OFF[,OFF...][:ARG]" */
static void
parse_offrule(struct offrule *r, const char *s, int want_arg)
{
	char *end;
	r->dir = parse_dir(&s);
	for (;;) {
		if (r->n == MAXOFFS)
			die("too many offsets");
		unsigned long v = strtoul(s, &end, 10);
		if (end == s)
			die("bad offset in '%s'", s);
		r->off[r->n++] = (uint32_t)v;
		s = end;
		if (*s != ',')
			break;
		s++;
	}
	if (want_arg) {
		if (*s != ':')
			die("missing :ARG");
		r->arg = (int)strtol(s + 1, &end, 10);
		s = end;
	}
	if (*s != '\0')
		die("trailing characters '%s'", s);
	r->active = 1;
}

static int
open_if(const char *ifname, int bypass)
{
	int fd = socket(AF_PACKET, SOCK_RAW, 0);
	if (fd < 0)
		die("socket: %s", strerror(errno));
	unsigned idx = if_nametoindex(ifname);
	if (idx == 0)
		die("no interface %s", ifname);
	int one = 1, big = 32 << 20;
	if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big) < 0)
		die("SO_SNDBUFFORCE: %s", strerror(errno));
	if (bypass) {
		if (setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one) < 0)
			die("PACKET_QDISC_BYPASS: %s", strerror(errno));
	} else {
		if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) < 0)
			die("SO_RCVBUFFORCE: %s", strerror(errno));
		if (setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one) < 0)
			die("PACKET_IGNORE_OUTGOING: %s", strerror(errno));
	}
	struct sockaddr_ll sll;
	memset(&sll, 0, sizeof sll);
	sll.sll_family = AF_PACKET;
	sll.sll_ifindex = (int)idx;
	/* The bypass socket only sends: protocol 0 keeps it from receiving. */
	sll.sll_protocol = bypass ? 0 : htons(ETH_P_ALL);
	if (bind(fd, (struct sockaddr *)&sll, sizeof sll) < 0)
		die("bind %s: %s", ifname, strerror(errno));
	return fd;
}

struct tcpv {
	int ok;
	int l3;
	char src[INET6_ADDRSTRLEN], dst[INET6_ADDRSTRLEN];
	unsigned sport, dport;
	uint32_t seq, ack;
	unsigned flags;
	unsigned paylen;
};

static uint32_t
be32(const unsigned char *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static unsigned
be16(const unsigned char *p)
{
	return (unsigned)p[0] << 8 | p[1];
}

static void
parse_tcp(const unsigned char *f, int len, struct tcpv *t)
{
	memset(t, 0, sizeof *t);
	if (len < 14)
		return;
	unsigned type = be16(f + 12);
	const unsigned char *ip = f + 14;
	int iplen = len - 14;
	const unsigned char *th;
	int tlen;
	if (type == ETH_P_IP) {
		if (iplen < 20 || (ip[0] >> 4) != 4)
			return;
		int ihl = (ip[0] & 15) * 4;
		int tot = (int)be16(ip + 2);
		if (ip[9] != 6 || ihl < 20 || tot > iplen || tot < ihl + 20)
			return;
		if ((be16(ip + 6) & 0x3fff) != 0)
			return; /* fragment */
		inet_ntop(AF_INET, ip + 12, t->src, sizeof t->src);
		inet_ntop(AF_INET, ip + 16, t->dst, sizeof t->dst);
		th = ip + ihl;
		tlen = tot - ihl;
		t->l3 = 4;
	} else if (type == ETH_P_IPV6) {
		if (iplen < 40 || (ip[0] >> 4) != 6 || ip[6] != 6)
			return;
		int plen = (int)be16(ip + 4);
		if (plen > iplen - 40 || plen < 20)
			return;
		inet_ntop(AF_INET6, ip + 8, t->src, sizeof t->src);
		inet_ntop(AF_INET6, ip + 24, t->dst, sizeof t->dst);
		th = ip + 40;
		tlen = plen;
		t->l3 = 6;
	} else {
		return;
	}
	int doff = (th[12] >> 4) * 4;
	if (doff < 20 || doff > tlen)
		return;
	t->sport = be16(th);
	t->dport = be16(th + 2);
	t->seq = be32(th + 4);
	t->ack = be32(th + 8);
	t->flags = th[13];
	t->paylen = (unsigned)(tlen - doff);
	t->ok = 1;
}

static uint64_t
fnv1a(const unsigned char *p, int n)
{
	uint64_t h = 1469598103934665603ULL;
	for (int i = 0; i < n; i++) {
		h ^= p[i];
		h *= 1099511628211ULL;
	}
	return h;
}

static void
fmt_time(char *buf, size_t n, int64_t t)
{
	if (t < 0)
		snprintf(buf, n, "-");
	else
		snprintf(buf, n, "%" PRId64 ".%09" PRId64, t / NS, t % NS);
}

static void
log_frame(const struct frame *fr, int64_t t_out, const char *action, const char *note)
{
	struct tcpv t;
	char tin[32], tout[32];
	parse_tcp(fr->data, fr->len, &t);
	fmt_time(tin, sizeof tin, fr->t_in);
	fmt_time(tout, sizeof tout, t_out);
	int cap = fr->len < snap ? fr->len : snap;
	fprintf(logf, "%s %s %s %s %s %016" PRIx64 " %d %d", tin, tout, relay_name,
	        dirname_[fr->dir], action, fnv1a(fr->data, cap), cap, fr->len);
	if (!t.ok) {
		fprintf(logf, " - - - - - - - - - - %s\n", note ? note : "-");
		return;
	}
	char fl[8];
	int k = 0;
	if (t.flags & 0x02)
		fl[k++] = 'S';
	if (t.flags & 0x01)
		fl[k++] = 'F';
	if (t.flags & 0x04)
		fl[k++] = 'R';
	if (t.flags & 0x08)
		fl[k++] = 'P';
	if (t.flags & 0x10)
		fl[k++] = 'A';
	if (k == 0)
		fl[k++] = '.';
	fl[k] = '\0';
	fprintf(logf, " %d %s %u %s %u %" PRIu32 " %" PRIu32 " %s %u", t.l3, t.src, t.sport, t.dst,
	        t.dport, t.seq, t.ack, fl, t.paylen);
	if (have_isn[fr->dir] && t.paylen > 0)
		fprintf(logf, " %" PRIu32, t.seq - isn[fr->dir] - 1);
	else
		fprintf(logf, " -");
	fprintf(logf, " %s\n", note ? note : "-");
}

/* Does an offset rule of this direction fire on a frame carrying [off, off+len)? */
static int
fires(struct offrule *r, int dir, uint32_t off, unsigned len)
{
	if (!r->active || r->dir != dir)
		return 0;
	int hit = 0;
	for (int i = 0; i < r->n; i++) {
		if (!r->used[i] && r->off[i] - off < len) {
			r->used[i] = 1;
			hit = 1;
		}
	}
	return hit;
}

static void
enqueue(struct frame *fr)
{
	struct queue *qq = &q[fr->dir];
	fr->next = NULL;
	/* Keep the queue in order of due time; frames due at the same time keep
	 * their order of arrival. */
	if (!qq->head) {
		qq->head = qq->tail = fr;
		return;
	}
	if (qq->tail->t_out <= fr->t_out) {
		qq->tail->next = fr;
		qq->tail = fr;
		return;
	}
	struct frame **pp = &qq->head;
	while (*pp && (*pp)->t_out <= fr->t_out)
		pp = &(*pp)->next;
	fr->next = *pp;
	*pp = fr;
	if (!fr->next)
		qq->tail = fr;
}

static int fd_rx[2], fd_hide;
static uint64_t sent_count[2], qdrops, hidden;

static void
transmit(struct frame *fr)
{
	int out = fr->dir == AB ? fd_rx[1] : fd_rx[0];
	if (fr->hide)
		out = fd_hide;
	int64_t t = now_ns();
	ssize_t n = send(out, fr->data, (size_t)fr->len, MSG_DONTWAIT);
	if (n < 0) {
		if (errno == ENOBUFS) {
			qdrops++;
			log_frame(fr, -1, "qdrop", fr->action);
		} else {
			log_frame(fr, -1, "senderr", strerror(errno));
		}
	} else {
		sent_count[fr->dir]++;
		if (fr->hide)
			hidden++;
		log_frame(fr, t, fr->action, NULL);
	}
	free(fr);
}

static void
send_held_if_due(int dir, int64_t now)
{
	for (int i = 0; i < nheld[dir];) {
		struct frame *hf = held[dir][i];
		/* The deadline only sends it once no frame that came before it waits
		 * any more: a relay that lags behind must not let it overtake those. */
		int older_waiting = q[dir].head && q[dir].head->t_in < hf->t_in;
		if ((held_count[dir][i] <= 0 && now >= hf->t_out) ||
		    (now >= held_deadline[dir][i] && !older_waiting)) {
			struct frame *h = held[dir][i];
			nheld[dir]--;
			for (int k = i; k < nheld[dir]; k++) {
				held[dir][k] = held[dir][k + 1];
				held_count[dir][k] = held_count[dir][k + 1];
				held_deadline[dir][k] = held_deadline[dir][k + 1];
			}
			transmit(h);
		} else {
			i++;
		}
	}
}

static void
flush_due(int64_t now)
{
	for (int d = 0; d < 2; d++) {
		while (q[d].head && q[d].head->t_out <= now) {
			struct frame *fr = q[d].head;
			q[d].head = fr->next;
			if (!q[d].head)
				q[d].tail = NULL;
			int64_t t_in = fr->t_in;
			transmit(fr);
			/* A held frame waits for N frames that arrived after it. */
			if (nheld[d]) {
				for (int i = 0; i < nheld[d]; i++)
					if (t_in > held[d][i]->t_in)
						held_count[d][i]--;
				send_held_if_due(d, now);
			}
		}
		send_held_if_due(d, now);
	}
}

static void
handle(struct frame *fr, int64_t now)
{
	struct tcpv t;
	int d = fr->dir;
	parse_tcp(fr->data, fr->len, &t);
	int ours = t.ok && (port_filter < 0 || (int)t.sport == port_filter || (int)t.dport == port_filter);
	if (ours && (t.flags & 0x02)) {
		have_isn[d] = 1;
		isn[d] = t.seq;
	}
	int data = ours && t.paylen > 0 && have_isn[d];
	uint32_t off = data ? t.seq - isn[d] - 1 : 0;

	fr->action = "fwd";
	fr->hide = 0;
	if (data && blackhole.active && fires(&blackhole, d, off, t.paylen)) {
		blackhole_end = now + (int64_t)blackhole.arg * (int64_t)1000000;
		blackhole.active = 0;
		char a[32], b[32];
		fmt_time(a, sizeof a, now);
		fmt_time(b, sizeof b, blackhole_end);
		fprintf(logf, "# blackhole %s start %s end %s\n", blackhole_both ? "both" : dirname_[d], a, b);
	}
	if (now < blackhole_end && (blackhole_both || d == blackhole.dir)) {
		log_frame(fr, -1, "blackhole", NULL);
		free(fr);
		return;
	}
	if (data && fires(&drops, d, off, t.paylen)) {
		log_frame(fr, -1, "drop", NULL);
		free(fr);
		return;
	}
	fr->t_out = now + delay_ns[d];
	if (data && stall.active && fires(&stall, d, off, t.paylen)) {
		stall_end[d] = now + (int64_t)stall.arg * (int64_t)1000000;
		stall.active = 0;
		char a[32], b[32];
		fmt_time(a, sizeof a, now);
		fmt_time(b, sizeof b, stall_end[d]);
		fprintf(logf, "# stall %s start %s end %s\n", dirname_[d], a, b);
	}
	if (now < stall_end[d]) {
		if (fr->t_out < stall_end[d])
			fr->t_out = stall_end[d];
		fr->action = "stall";
	}
	if (data && fires(&hides, d, off, t.paylen)) {
		fr->hide = 1;
		fr->action = "hide";
	}
	if (data && fires(&dups, d, off, t.paylen)) {
		struct frame *copy = malloc(sizeof *copy);
		if (!copy)
			die("out of memory");
		memcpy(copy, fr, sizeof *copy);
		fr->action = "dup";
		copy->action = "copy";
		enqueue(fr);
		enqueue(copy);
		return;
	}
	if (data && nheld[d] < MAXHELD && fires(&reorders, d, off, t.paylen)) {
		/* Held out of the queue; sent after the next N frames of this
		 * direction, or at the deadline. */
		fr->action = "reorder";
		held[d][nheld[d]] = fr;
		held_count[d][nheld[d]] = reorders.arg;
		held_deadline[d][nheld[d]] = fr->t_out + MAX_HOLD_NS;
		nheld[d]++;
		return;
	}
	enqueue(fr);
}

static void
print_stats(int fd, const char *ifname)
{
	struct tpacket_stats st;
	socklen_t l = sizeof st;
	if (getsockopt(fd, SOL_PACKET, PACKET_STATISTICS, &st, &l) == 0) {
		fprintf(logf, "# stats %s %s received %u dropped %u\n", relay_name, ifname, st.tp_packets,
		        st.tp_drops);
		if (st.tp_drops)
			fprintf(stderr, "relay %s: %u frames dropped by the socket of %s\n", relay_name,
			        st.tp_drops, ifname);
	}
}

static void
usage(void)
{
	fprintf(stderr, "usage: relay -a IFACE -b IFACE -n NAME -l LOG [-S SNAP] [-p PORT] [-d DIR:MS]...\n"
	                "             [-x DIR:OFF,..] [-k|-K DIR:OFF:MS] [-s DIR:OFF:MS] [-r DIR:OFF,..:N]\n"
	                "             [-u DIR:OFF,..] [-h DIR:OFF,..]\n");
	exit(2);
}

int
main(int argc, char **argv)
{
	const char *ifa = NULL, *ifb = NULL, *logname = NULL;
	int c;
	while ((c = getopt(argc, argv, "a:b:n:l:S:p:d:x:k:K:s:r:u:h:")) != -1) {
		const char *s = optarg;
		char *end;
		switch (c) {
		case 'a': ifa = optarg; break;
		case 'b': ifb = optarg; break;
		case 'n': relay_name = optarg; break;
		case 'l': logname = optarg; break;
		case 'S': snap = atoi(optarg); break;
		case 'p': port_filter = atoi(optarg); break;
		case 'd': {
			int d = parse_dir(&s);
			delay_ns[d] = (int64_t)(strtod(s, &end) * 1e6);
			break;
		}
		case 'x': parse_offrule(&drops, s, 0); break;
		case 'K': blackhole_both = 1; /* fall through */
		case 'k': parse_offrule(&blackhole, s, 1); break;
		case 's': parse_offrule(&stall, s, 1); break;
		case 'r': parse_offrule(&reorders, s, 1); break;
		case 'u': parse_offrule(&dups, s, 0); break;
		case 'h': parse_offrule(&hides, s, 0); break;
		default: usage();
		}
	}
	if (!ifa || !ifb || !logname)
		usage();
	if (blackhole.n > 1 || stall.n > 1)
		die("-k and -s take one offset");
	logf = fopen(logname, "w");
	if (!logf)
		die("%s: %s", logname, strerror(errno));
	setvbuf(logf, NULL, _IOFBF, 1 << 20);

	fd_rx[0] = open_if(ifa, 0);
	fd_rx[1] = open_if(ifb, 0);
	fd_hide = open_if(ifb, 1);

	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_signal;
	sigaction(SIGTERM, &sa, NULL);
	sigaction(SIGINT, &sa, NULL);

	fprintf(logf, "# relay %s a=%s b=%s delay_ab_ms=%.3f delay_ba_ms=%.3f snap=%d\n", relay_name, ifa,
	        ifb, delay_ns[0] / 1e6, delay_ns[1] / 1e6, snap);
	fflush(logf);
	/* Tell the script that the sockets are bound. */
	fprintf(stdout, "ready\n");
	fflush(stdout);

	struct pollfd pfd[2] = {{fd_rx[0], POLLIN, 0}, {fd_rx[1], POLLIN, 0}};
	while (!stop) {
		int64_t now = now_ns();
		flush_due(now);
		int64_t next = -1;
		for (int d = 0; d < 2; d++) {
			if (q[d].head && (next < 0 || q[d].head->t_out < next))
				next = q[d].head->t_out;
			for (int i = 0; i < nheld[d]; i++)
				if (next < 0 || held_deadline[d][i] < next)
					next = held_deadline[d][i];
		}
		struct timespec ts, *tsp = NULL;
		if (next >= 0) {
			int64_t wait = next - now_ns();
			if (wait < 0)
				wait = 0;
			ts.tv_sec = wait / NS;
			ts.tv_nsec = wait % NS;
			tsp = &ts;
		}
		int r = ppoll(pfd, 2, tsp, NULL);
		if (r < 0) {
			if (errno == EINTR)
				continue;
			die("ppoll: %s", strerror(errno));
		}
		for (int i = 0; i < 2; i++) {
			if (pfd[i].revents & (POLLERR | POLLHUP | POLLNVAL))
				die("interface %s failed", i == 0 ? ifa : ifb);
			if (!(pfd[i].revents & POLLIN))
				continue;
			/* A few frames at a time, each followed by what is due, so that a
			 * burst on one side neither delays the frames of this side nor
			 * starves the other. */
			for (int burst = 0; burst < 4; burst++) {
				struct frame *fr = malloc(sizeof *fr);
				if (!fr)
					die("out of memory");
				ssize_t n = recv(fd_rx[i], fr->data, sizeof fr->data, MSG_DONTWAIT | MSG_TRUNC);
				if (n < 0) {
					free(fr);
					if (errno == EAGAIN || errno == EWOULDBLOCK)
						break;
					die("recv: %s", strerror(errno));
				}
				if (n > MAXFRAME) {
					fprintf(stderr, "relay %s: frame of %zd bytes dropped\n", relay_name, n);
					free(fr);
					continue;
				}
				fr->len = (int)n;
				fr->dir = i == 0 ? AB : BA;
				fr->t_in = now_ns();
				handle(fr, fr->t_in);
				flush_due(now_ns());
			}
		}
	}
	/* Frames still queued were never sent. */
	for (int d = 0; d < 2; d++) {
		for (struct frame *fr = q[d].head; fr;) {
			struct frame *nx = fr->next;
			log_frame(fr, -1, "unsent", NULL);
			free(fr);
			fr = nx;
		}
		for (int i = 0; i < nheld[d]; i++) {
			log_frame(held[d][i], -1, "unsent", NULL);
			free(held[d][i]);
		}
	}
	print_stats(fd_rx[0], ifa);
	print_stats(fd_rx[1], ifb);
	fprintf(logf, "# sent ab %" PRIu64 " ba %" PRIu64 " qdrop %" PRIu64 " hidden %" PRIu64 "\n",
	        sent_count[0], sent_count[1], qdrops, hidden);
	fclose(logf);
	return 0;
}

timeval unsigned
title
127.0.0.1:38548_==>_127.0.0.1:7007 (throughput)
xlabel
time
ylabel
thruput (bytes/sec)
dot 1797936491.7277 34188 yellow
dot 1797936491.7381 769 yellow
dot 1797936491.7486 767 yellow
dot 1797936491.7590 766 yellow
dot 1797936491.7694 771 yellow
go

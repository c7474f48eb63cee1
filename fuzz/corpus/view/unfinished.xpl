timeval timeval
box 1.5 2.123456789
atext 1 2

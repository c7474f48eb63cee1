signed unsigned
line -5 4294967295 7 0
dot +3 12
timeval dtime
go

new_plotter
new_plotter
double double
title
</script><script>alert(1)</script><!--]]> 
line -1.7e308 0 1.7e308 1
dot 1.32779e-315 0
atext 0 0
</script><!--
go

; circle and bolt-hole outline, lower case, semicolon comments
g21 g90 g17
m3 s8000
g0 x30 y20 ; start on the circle
z1
g1 z-0.5 f250
g2 i-10 z-0.5 ; full circle around (20, 20) at constant depth
g1 x40 y20
g3 x50 y30 i0 j10 z-0.5
g0 z5
g0 x0 y0
m30

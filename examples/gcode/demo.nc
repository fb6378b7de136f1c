(demo.nc: a frame with rounded corners and a circle inside, in millimetres)
(ordinary RS274: I and J are offsets from the start point, F in mm/min)
G21 G90 G17 G94
G0 X20 Y10
G1 X80 Y10 F1200
G3 X90 Y20 I0 J10
G1 X90 Y50
G3 X80 Y60 I-10 J0
G1 X20 Y60
G3 X10 Y50 I0 J-10
G1 X10 Y20
G3 X20 Y10 I10 J0
G0 X35 Y35
G2 X35 Y35 I15 J0
G0 X0 Y0
M30

(only a remark)
G01 X1

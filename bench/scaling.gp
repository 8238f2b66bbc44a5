# Speed-up against cores, drawn by bench/run.sh:
#   gnuplot -e "data='DATA'; out='PNG'" bench/scaling.gp
# DATA has a line per core count: cores, then the speed-ups of our save,
# opj_compress, our decode and opj_decompress.
set terminal pngcairo size 800,560 font "DejaVu Sans,11"
set output out
stats data using 1 nooutput
top = STATS_max + 1
set title "Thread scaling, 5640 x 3172 photo at ratio 20"
set xlabel "cores (taskset -c)"
set ylabel "speed-up against 1 core"
set xrange [0:top]
set yrange [0:top]
set xtics 1
set ytics 1
set grid
set key top left
# The targets on 8 cores.
set label 1 "save target" at 8,6 point pointtype 6 pointsize 2 linecolor rgb "#1f5fbf" offset 1.2,0
set label 2 "decode target" at 8,5 point pointtype 6 pointsize 2 linecolor rgb "#1f5fbf" offset 1.2,0
plot x title "ideal" with lines dashtype 2 linecolor rgb "#888888", \
     data using 1:2 title "ours: save" with linespoints linewidth 2 pointtype 7 linecolor rgb "#1f5fbf", \
     data using 1:3 title "opj\\_compress" with linespoints linewidth 2 pointtype 5 linecolor rgb "#d9730d", \
     data using 1:4 title "ours: full decode" with linespoints linewidth 2 pointtype 7 dashtype 3 linecolor rgb "#1f5fbf", \
     data using 1:5 title "opj\\_decompress" with linespoints linewidth 2 pointtype 5 dashtype 3 linecolor rgb "#d9730d"

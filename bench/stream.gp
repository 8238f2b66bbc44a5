# Peak resident memory against pixel count, from bench/stream.sh's figures.
# gnuplot -e "data='sizes.dat'; out='stream.png'; vips='yes'" bench/stream.gp
set terminal pngcairo size 900,560 font ",11"
set output out
set title "Peak resident memory as the image grows taller (10 000 pixels wide), save at factor 20, load to TIFF"
set xlabel "image size, megapixels"
set ylabel "peak RSS, MB"
set logscale x
set key top left
set grid
set yrange [0:*]
# The default sizes share one width: only the height grows.
plot data using 2:4 with linespoints lw 2 title "ecwhost save (PPM file)", \
     data using 2:3 with linespoints lw 2 title "ecwhost save (PPM through a pipe)", \
     data using 2:6 with linespoints lw 2 title "ecwhost load to TIFF", \
     data using 2:8 with linespoints lw 2 title "ecwhost load, 1000 pixels wide", \
     (vips eq 'yes' ? data : '/dev/null') using 2:5 with linespoints dt 2 lw 2 title "vips copy to .jp2", \
     (vips eq 'yes' ? data : '/dev/null') using 2:7 with linespoints dt 2 lw 2 title "vips .jp2 to TIFF"

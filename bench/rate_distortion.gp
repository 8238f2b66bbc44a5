# PSNR against bits per pixel from bench/rate_distortion.dat (bench/codec_compare.sh):
# one panel a photo; ours (high-throughput, one step a file), the compressor before
# (classic, each tile's own rate control) and OpenJPEG untiled at our file's size.
set terminal pngcairo size 1200,900 font ",10"
set output "bench/rate_distortion.png"
set multiplot layout 2,2 title "PSNR (dB, all RGB samples) against bits per pixel"
set logscale x
set key bottom right
set grid
do for [photo in "Dune LadyBird Wood TwoWings"] {
  set title photo
  plot "bench/rate_distortion.dat" using (strcol(1) eq photo ? $3 : 1/0):4 with linespoints title "ours", \
       "" using (strcol(1) eq photo ? $5 : 1/0):6 with linespoints title "before", \
       "" using (strcol(1) eq photo ? $7 : 1/0):8 with linespoints title "opj\\_compress -I"
}
unset multiplot

# PSNR against bits per pixel from bench/rate_distortion.dat (bench/codec_compare.sh):
# one panel a photo; ours (classic blocks, the default), our high-throughput path at the
# same sizes, the compressor compared with, OpenJPEG
# untiled and ojph_compress with our tiling at one step, both at our file's size.
# Lossless files (99 dB) and OpenJPH's garbled short tiles (far below ours) are left out.
set terminal pngcairo size 1200,900 font ",10"
set output "bench/rate_distortion.png"
set multiplot layout 2,2 title "PSNR (dB, all RGB samples) against bits per pixel"
set logscale x
set key bottom right
set grid
do for [photo in "Dune LadyBird Wood TwoWings"] {
  set title photo
  plot "bench/rate_distortion.dat" using (strcol(1) eq photo && $4 < 99 ? $3 : 1/0):4 with linespoints title "ours (classic)", \
       "" using (strcol(1) eq photo ? $11 : 1/0):12 with linespoints title "ours, high-throughput", \
       "" using (strcol(1) eq photo ? $5 : 1/0):6 with linespoints title "before", \
       "" using (strcol(1) eq photo ? $7 : 1/0):8 with linespoints title "opj\\_compress -I", \
       "" using (strcol(1) eq photo && $10 > $4 - 3 ? $9 : 1/0):10 with linespoints title "ojph\\_compress, 1024 tiles"
}
unset multiplot

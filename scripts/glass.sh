# The touch screen the demonstration and the virtual kiosk play: a controller of 0 to 4095
# on both axes over a glass a little larger than the picture, its y axis running upward,
# mounted some degrees askew. Sourced; needs width and height.
controller_range=0:4095,0:4095 # its axes as the kernel reports them to libinput
controller_position() { # screen x, screen y, angle -> controller x,y
  awk -v sx="$1" -v sy="$2" -v deg="$3" -v w="$width" -v h="$height" 'BEGIN {
    a = deg * atan2(0, -1) / 180
    u = sx / w - 0.5; v = sy / h - 0.5
    ru = cos(a) * u - sin(a) * v; rv = sin(a) * u + cos(a) * v
    printf "%d,%d", int(2048 + 3900 * ru + 0.5), int(2048 - 3900 * rv + 0.5)
  }'
}

// Fuzzes the serial packet reader through a real pipe and checks it on every call.
//
// An input is a list of steps. Each step is a control byte followed by the bytes it writes:
//   bits 0-3  how many bytes follow (0 to 15); they are written to the pipe
//   bit 4     the last of them becomes the checksum of the 9 bytes before it in the stream,
//             since a fuzzer seldom hits a checksum by itself
//   bit 5     write only, no call: bytes pile up in the pipe for later calls
//   bit 6     call xf86EloGetPacket itself instead of get_events
//   bit 7     the call reads from no descriptor, so the read fails
// After the last step the writer closes, the reader is called until the pipe is empty and
// once more for a read of 0 bytes; then the bytes still held are pushed out with filler, so
// that every input starts with an empty buffer.
#include "core/run_state.h"
#include "input/serial_link.h"
#include "input/touch.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t packet_size = 10;
constexpr uint8_t lead_byte = 0x55;
constexpr int32_t unset = -777777;   // x and y before a call; a coordinate is never negative
constexpr uint8_t untouched = 0xEE;  // the packet buffer before a direct call

void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "serial reader: %s\n", what);
        abort();
    }
}

int queued(int fd)
{
    int n = -1;
    check(ioctl(fd, FIONREAD, &n) == 0, "FIONREAD on the pipe");
    return n;
}

// Everything written in this input, and how far the reader and the model have got in it.
struct Stream {
    std::vector<uint8_t> bytes;
    size_t taken = 0;     // bytes the reader has read from the pipes
    size_t last_end = 0;  // end of the last packet handed out
    size_t front = 0;     // the model's first held byte: bytes[front, taken) are held

    bool checksum_holds(size_t at) const
    {
        int sum = 0xAA;
        for (size_t i = 0; i < packet_size - 1; i++)
            sum += bytes[at + i];
        return sum % 256 == bytes[at + packet_size - 1];
    }

    bool is_touch_report(size_t at) const
    {
        return bytes[at] == lead_byte && bytes[at + 1] == 0x54 && bytes[at + 2] == 0x84;
    }

    // The assembly as a scan over the whole stream, independent of how the reader keeps
    // its buffer: one call's worth over the bytes taken so far; the position of the packet
    // it hands out, or -1.
    long model_call()
    {
        const size_t end = taken;
        if (end - front < packet_size)
            return -1;  // too few to look at yet
        for (;;) {
            while (front < end && bytes[front] != lead_byte)
                front++;
            if (end - front < packet_size)
                return -1;
            if (checksum_holds(front)) {
                front += packet_size;
                return long(front - packet_size);
            }
            front++;
        }
    }
};

void write_bytes(Stream &s, int fd, const uint8_t *data, size_t n)
{
    if (n == 0)
        return;
    const ssize_t w = write(fd, data, n);  // a full pipe takes less; only what it took counts
    if (w > 0)
        s.bytes.insert(s.bytes.end(), data, data + w);
}

// One call of the reader on the pipe, or on no descriptor, checked against the stream.
void call(Stream &s, int pipe, bool raw, bool no_descriptor = false)
{
    const int held_before = serial_bytes_held();
    check(held_before >= 0 && held_before <= 9, "between calls the buffer holds 0 to 9 bytes");
    const int waiting = queued(pipe);

    const int fd = no_descriptor ? -1 : pipe;
    evfd = fd;
    int32_t x = unset, y = unset;
    uint8_t packet[packet_size];
    memset(packet, untouched, sizeof packet);
    int checksum = 0xAA;
    const int result = raw ? xf86EloGetPacket(packet, &checksum, fd) : get_events(&x, &y);

    const int got = waiting - queued(pipe);
    const int held = serial_bytes_held();
    check(result == 0 || result == -1, "result is 0 or -1");
    check(got >= 0 && got <= int(packet_size), "one call takes at most 10 bytes");
    // With at most 9 held before and 10 read, no call ever holds more than 19.
    check(held >= 0 && held <= 9, "between calls the buffer holds 0 to 9 bytes");
    check(held <= held_before + got, "the buffer holds only bytes that were read");
    if (raw)
        check(checksum == 0xAA, "the checksum accumulator is back at 170");

    // Only the front of the buffer is ever dropped, so the held bytes are the last ones
    // read and a packet handed out is the 10 bytes just before them.
    s.taken += size_t(got);
    const size_t at = s.taken - size_t(held) - (result == 0 ? packet_size : 0);
    if (result == 0) {
        check(s.taken >= size_t(held) + packet_size, "a packet lies within the bytes read");
        check(at >= s.last_end, "a packet starts after the end of the previous one");
        check(s.bytes[at] == lead_byte, "a packet begins with the lead byte");
        check(s.checksum_holds(at), "a packet's checksum holds");
        s.last_end = at + packet_size;
    }
    if (result == 0 && raw) {
        check(memcmp(packet, &s.bytes[at], packet_size) == 0, "the packet is copied out");
    } else if (raw) {
        for (uint8_t b : packet)
            check(b == untouched, "nothing is stored in the packet on -1");
    }
    if (result == 0 && !raw) {
        check(s.is_touch_report(at), "a touch comes only from a 55 54 84 packet");
        check(x >= 0 && x <= 65535 && y >= 0 && y <= 65535, "coordinates are 0 to 65535");
        check(x == s.bytes[at + 3] + 256 * s.bytes[at + 4], "x is bytes 3 and 4");
        check(y == s.bytes[at + 5] + 256 * s.bytes[at + 6], "y is bytes 5 and 6");
    } else if (!raw) {
        check(x == unset && y == unset, "nothing is stored through x and y on -1");
    }

    // Then the whole behaviour: every call does what the scan does.
    const int expect_got = no_descriptor ? 0 : waiting < 10 ? waiting : 10;
    check(got == expect_got, "a call reads what is waiting, up to 10 bytes");
    const long expect_at = s.model_call();
    const bool expect_handed = expect_at >= 0 && (raw || s.is_touch_report(size_t(expect_at)));
    check((result == 0) == expect_handed, "the result is the one the scan gives");
    check(result != 0 || size_t(expect_at) == at, "the packet is the one the scan finds");
    check(size_t(held) == s.taken - s.front, "the buffer holds what the scan holds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check(serial_bytes_held() == 0, "an input starts with an empty buffer");
    Stream s;
    s.bytes.reserve(size + 2 * packet_size);
    int line[2];
    check(pipe2(line, O_NONBLOCK) == 0, "pipe");

    size_t i = 0;
    while (i < size) {
        const uint8_t control = data[i++];
        size_t n = control & 0x0F;
        if (n > size - i)
            n = size - i;
        uint8_t step[15];
        memcpy(step, data + i, n);
        i += n;
        const size_t total = s.bytes.size() + n;
        if ((control & 0x10) && n > 0 && total >= packet_size) {
            int sum = 0xAA;
            for (size_t k = total - packet_size; k < total - 1; k++)
                sum += k < s.bytes.size() ? s.bytes[k] : step[k - s.bytes.size()];
            step[n - 1] = uint8_t(sum);
        }
        write_bytes(s, line[1], step, n);
        if (control & 0x20)
            continue;
        call(s, line[0], control & 0x40, control & 0x80);
    }

    close(line[1]);
    while (queued(line[0]) > 0)
        call(s, line[0], false);
    call(s, line[0], false);  // the writer has gone: a read of 0 bytes
    close(line[0]);

    // Filler without a lead byte: one call drops everything, or hands out a packet that
    // began in the held bytes and leaves only filler, which the next call drops.
    static const uint8_t filler[packet_size] = {};
    int flush[2];
    check(pipe2(flush, O_NONBLOCK) == 0, "pipe");
    for (int round = 0; serial_bytes_held() > 0; round++) {
        check(round < 2, "filler empties the buffer within two calls");
        write_bytes(s, flush[1], filler, sizeof filler);
        call(s, flush[0], false);
    }
    close(flush[0]);
    close(flush[1]);
    return 0;
}

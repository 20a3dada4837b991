// Fuzzes the input event reader through a real pipe and checks it on every call against a
// small model of the record stream.
//
// An input is a list of steps. Each step is a control byte followed by the records it writes:
//   bits 0-3  how many records follow (0 to 15); they are written to the pipe
//   bit 4     write only, no call: batches pile up in the pipe for later calls
//   bit 5     the call reads from no descriptor, so the read fails
//   bits 6-7  both set: instead, write the first 1 to (record size - 1) bytes of a record,
//             by bits 0-4, and end the steps, so that the last read brings part of a record
// A record is a type byte, a code byte and a value byte, the last two with raw bytes after
// them when they ask for it:
//   type   0x00-0x3F EV_SYN, 0x40-0x7F EV_KEY, 0x80-0xBF EV_ABS, above that its low 5 bits
//   code   below 0xF0 one of the codes the reader knows or nearly knows, by the byte modulo 8;
//          else the next 2 bytes, little-endian
//   value  0x00-0x3F 0, 0x40-0x7F 1, 0x80-0xBF its low 6 bits less 1 (-1 to 62); else the
//          next 4 bytes, little-endian
// Each input first writes a release batch, which brings the touch state to -1 whatever an
// earlier input left and reads back the position the model holds. After the last step the
// writer closes and the reader is called until the pipe is empty and once more for a read of
// 0 bytes.
#include "core/run_state.h"
#include "input/touch.h"
#include "input_record.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace {

constexpr int32_t unset = -777777;  // x and y before a call
constexpr int record = int(sizeof(input_event));

void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "input event reader: %s\n", what);
        abort();
    }
}

int queued(int fd)
{
    int n = -1;
    check(ioctl(fd, FIONREAD, &n) == 0, "FIONREAD on the pipe");
    return n;
}

bool is_report(const input_event &ev)
{
    return ev.type == EV_SYN && ev.code == SYN_REPORT;
}

// What the reader should know: the latest axis values and touch state, kept across inputs
// as the reader keeps its own.
struct Model {
    int32_t x = -1, y = -1, touch = -1;

    void take(const input_event &ev)
    {
        if (ev.type == EV_KEY && (ev.code == BTN_TOUCH || ev.code == BTN_LEFT))
            touch = ev.value;
        else if (ev.type == EV_ABS && ev.code == ABS_X)
            x = ev.value;
        else if (ev.type == EV_ABS && ev.code == ABS_Y)
            y = ev.value;
    }
};

Model model;

// The records in the pipe, oldest first, and the piece of one after them.
struct Pipe {
    int r = -1, w = -1;
    std::deque<input_event> records;
    int piece = 0;
};

Pipe open_pipe()
{
    int fds[2];
    check(pipe2(fds, O_NONBLOCK) == 0, "pipe");
    return {fds[0], fds[1], {}, 0};
}

void write_record(Pipe &p, const input_event &ev)
{
    // A record is below the pipe's atomic size, so it goes in whole or, when full, not at all.
    if (write(p.w, &ev, sizeof ev) == record)
        p.records.push_back(ev);
}

// One call of the reader on the pipe, or on no descriptor.
void call(Pipe &p, bool no_descriptor = false)
{
    const int waiting = queued(p.r);
    check(waiting == int(p.records.size()) * record + p.piece, "the pipe holds what was written");
    evfd = no_descriptor ? -1 : p.r;
    int32_t x = unset, y = unset;
    const int result = get_events(&x, &y);
    const int got = waiting - queued(p.r);
    check(result == 0 || result == -1, "result is 0 or -1");

    // What was consumed: whole records, and the piece once no whole record is left.
    check(got >= 0, "nothing is put back");
    const size_t whole = size_t(got / record);
    check(whole <= p.records.size(), "only records that were written are read");
    const bool took_piece = got % record != 0;
    check(!took_piece || (whole == p.records.size() && got % record == p.piece),
          "a piece of a record is read only at the end");
    for (size_t i = 0; i + 1 < whole; i++)
        check(!is_report(p.records[i]), "a call never reads past the first SYN_REPORT");
    const bool batch_ended = whole > 0 && !took_piece && is_report(p.records[whole - 1]);
    if (no_descriptor)
        check(got == 0, "a failed read takes nothing");
    else if (!batch_ended)
        check(whole == p.records.size() && took_piece == (p.piece > 0),
              "a call reads on until a SYN_REPORT or until nothing is left");

    for (size_t i = 0; i < whole; i++) {
        model.take(p.records.front());
        p.records.pop_front();
    }
    if (took_piece)
        p.piece = 0;

    if (result == 0) {
        check(batch_ended, "a touch comes only at the end of a batch");
        check(model.touch == 0, "a touch comes only when the touch state ended at 0");
        check(x == model.x && y == model.y, "a touch is at the latest ABS_X and ABS_Y");
    } else {
        check(x == unset && y == unset, "nothing is stored through x and y on -1");
        check(!batch_ended || model.touch != 0, "a batch ending with touch state 0 reports");
    }
    if (result == 0)
        model.touch = -1;
}

// Reads the fuzzer's bytes, giving 0 once they run out.
struct Input {
    const uint8_t *data;
    size_t size, at = 0;

    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t raw(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; i++)
            v |= uint32_t(byte()) << (8 * i);
        return v;
    }
};

input_event next_record(Input &in, long serial)
{
    static const uint16_t codes[8] = {SYN_REPORT, ABS_X,     ABS_Y,       BTN_TOUCH,
                                      BTN_LEFT,   BTN_RIGHT, SYN_DROPPED, ABS_MT_POSITION_X};
    const uint8_t t = in.byte();
    const uint16_t type = t < 0x40 ? EV_SYN : t < 0x80 ? EV_KEY : t < 0xC0 ? EV_ABS : t & 0x1F;
    const uint8_t c = in.byte();
    const uint16_t code = c < 0xF0 ? codes[c % 8] : uint16_t(in.raw(2));
    const uint8_t v = in.byte();
    const int32_t value = v < 0x40   ? 0
                          : v < 0x80 ? 1
                          : v < 0xC0 ? (v & 0x3F) - 1
                                     : int32_t(in.raw(4));
    input_event ev = support::input_record(type, code, value);
    ev.time.tv_sec = serial;  // time stamps mean nothing to the reader
    ev.time.tv_usec = serial % 1000000;
    return ev;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Pipe p = open_pipe();
    write_record(p, support::input_record(EV_KEY, BTN_TOUCH, 0));
    write_record(p, support::input_record(EV_SYN, SYN_REPORT, 0));
    call(p);
    check(model.touch == -1 && p.records.empty(), "the release batch is consumed and reported");

    Input in{data, size};
    long serial = 0;
    while (in.at < in.size) {
        const uint8_t control = in.byte();
        if ((control & 0xC0) == 0xC0) {
            const input_event ev = next_record(in, serial++);
            const int n = (control & 0x1F) % (record - 1) + 1;
            if (write(p.w, &ev, size_t(n)) == n)  // like a record: whole or, when full, not at all
                p.piece = n;
            break;
        }
        for (int i = 0; i < (control & 0x0F); i++)
            write_record(p, next_record(in, serial++));
        if (!(control & 0x10))
            call(p, control & 0x20);
    }

    close(p.w);
    while (queued(p.r) > 0)
        call(p);
    call(p);  // the writer has gone: a read of 0 bytes
    close(p.r);
    return 0;
}

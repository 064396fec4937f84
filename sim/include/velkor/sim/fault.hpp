#pragma once
// Faults that a virtual dock can be given, and their text form (velkor-dock-sim --fault).
//
//   no-answer:report=K | no-answer:code=C       no answer to the K-th report / to command C
//   wrong-echo:report=K|code=C[,byte=B]         answer byte B (default 1) is wrong
//   link-lost:after=K                           the K-th report is carried out, its answer lost,
//                                               and the dock drops off the bus (it keeps running)
//   power-lost:after=K                          the dock loses power in the middle of the K-th
//                                               report's flash work
//   wip-stuck                                   the flash reports write-in-progress for ever
//   protected                                   block protection and SRWD set, WP# held low
//   wrong-board[:code=C]                        the mode pins read C (default 0x20)
//   wrong-hwid[:id=N]                           the controller reports hardware id N (0x2200)
//   power-refused                               power control is not carried out, wrong echo
//   slow:ms=M[,report=K|code=C]                 answers come M ms late
//   stuck-bit:address=A[,bit=B]                 the flash cell at A is worn: programming leaves
//                                               its bit B (default 0) at 1, and the part, having
//                                               no program-fail flag, says nothing
//   busy-program-dropped                        a bridge that passes a page program on to a
//                                               busy flash: the flash ignores it, the echo
//                                               still comes
//   buffer-overwritten                          a bridge that answers from the buffer a request
//                                               came in: a report that arrives before the answer
//                                               has left lands in it, and the request under way
//                                               finishes with the new report's bytes
//
// Numbers are decimal or 0x-prefixed hexadecimal; reports are counted from 1.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::sim {

struct Fault {
    enum class Kind {
        NoAnswer,
        WrongEcho,
        LinkLost,
        PowerLost,
        WipStuck,
        Protected,
        WrongBoard,
        WrongHardwareId,
        PowerRefused,
        Slow,
        StuckBit,
        BusyProgramDropped,
        BufferOverwritten
    };
    Kind kind = Kind::NoAnswer;
    std::uint64_t report = 0;          // 0: any report
    std::optional<std::uint8_t> code;  // nothing: any command
    std::uint32_t byte = 1;            // WrongEcho
    std::uint32_t value = 0;           // WrongBoard code, WrongHardwareId id, Slow milliseconds,
                                       // StuckBit bit
    std::uint32_t address = 0;         // StuckBit

    // Whether a report-matching fault applies to the n-th report, whose command code is c.
    bool Matches(std::uint64_t n, std::uint8_t c) const {
        return (report == 0 || report == n) && (!code || *code == c);
    }
};

std::optional<Fault> ParseFault(std::string_view text, std::string* error = nullptr);
std::string ToString(const Fault& fault);

}  // namespace velkor::sim

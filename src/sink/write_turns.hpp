// Turns at writing into one file: writes into one file take the file's
// lock in turn, so writers beyond a few mostly wait in the kernel. A
// writer waiting for its turn sleeps instead, which leaves the processors
// to the workers still sieving. A count of turns of 0 or less means every
// writer at once, as the tunables' "every worker" does: no writer waits.
#pragma once

#include <semaphore>

namespace prvosito {

class write_turns {
public:
    explicit write_turns(int at_once) : limited_(at_once > 0), slots_(limited_ ? at_once : 0) {}

    // Holds one turn for as long as it lives.
    class turn {
    public:
        explicit turn(write_turns& turns) : turns_(turns)
        {
            if (turns_.limited_) turns_.slots_.acquire();
        }
        ~turn()
        {
            if (turns_.limited_) turns_.slots_.release();
        }
        turn(const turn&) = delete;
        turn& operator=(const turn&) = delete;

    private:
        write_turns& turns_;
    };

private:
    const bool limited_;
    std::counting_semaphore<> slots_;
};

}  // namespace prvosito

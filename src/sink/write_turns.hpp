// Turns at writing into one file: writes into one file take the file's
// lock in turn, so writers beyond a few mostly wait in the kernel. A
// writer waiting for its turn sleeps instead, which leaves the processors
// to the workers still sieving.
#pragma once

#include <semaphore>

namespace prvosito {

class write_turns {
public:
    explicit write_turns(int at_once) : slots_(at_once) {}

    // Holds one turn for as long as it lives.
    class turn {
    public:
        explicit turn(write_turns& turns) : turns_(turns) { turns_.slots_.acquire(); }
        ~turn() { turns_.slots_.release(); }
        turn(const turn&) = delete;
        turn& operator=(const turn&) = delete;

    private:
        write_turns& turns_;
    };

private:
    std::counting_semaphore<> slots_;
};

}  // namespace prvosito

// Worker threads of one solver call. They start inside the call, wait for
// each pass on a wake word of their own, and are joined before the call
// returns. They run only the solver's own loops on memory the caller took:
// every call to the host stays on the calling thread.
#ifndef OVRA_CORE_WORKERS_H
#define OVRA_CORE_WORKERS_H

#include <cstddef>

// One part of a pass split into 'parts': part 0 runs on the calling thread,
// part i on worker i.
typedef void (*crew_task)(void* context, unsigned part, unsigned parts);

struct Crew;

// Bytes of the memory that a crew of up to 'parts' parts lives in.
std::size_t crew_bytes(unsigned parts);

// Starts up to parts - 1 workers, the crew's state in 'memory' (crew_bytes
// (parts) bytes, kept until crew_join). Fewer start when the system refuses
// a thread; when there are at least as many parts as processors this process
// may use, each worker keeps to one of them.
Crew* crew_start(void* memory, unsigned parts);

// Runs task(context, part, parts) for every part of the crew (1 plus the
// workers started), and returns once all have finished; what the parts wrote
// is then visible to the caller.
void crew_run(Crew* crew, crew_task task, void* context);

// Ends every worker and waits for it.
void crew_join(Crew* crew);

// Whether 'bytes' more memory can be had at this moment: a block of that
// size is mapped and given back at once. For memory that is worth taking only
// where it can be had, since the host's allocator ends the call on a refusal.
bool memory_at_hand(std::size_t bytes);

#endif

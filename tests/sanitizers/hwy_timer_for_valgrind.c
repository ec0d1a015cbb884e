/* Preloaded under valgrind only, where the processor does not announce
 * RDTSCP (some virtual machines hide it although it runs): valgrind then
 * refuses the instruction, and libhwy, which FFmpeg's libavcodec loads
 * through libjxl, measures its timer's resolution with it while it loads.
 * Answering that one function lets every program that links libavcodec
 * start under valgrind; nothing of ours uses the timer. */
#include <stdint.h>

/* hwy::platform::TimerResolution() */
uint64_t _ZN3hwy8platform15TimerResolutionEv(void) { return 1; }

/*
 * Sums elapsed time per slot: a T adds its lifetime in microseconds to acc[i] when destroyed, and
 * dump prints nonzero totals in seconds at exit.
 */
#pragma once
#include <atomic>
#include <chrono>
#include <cstdio>
namespace prof {
inline std::atomic<long long> acc[16];
inline const char* names[16] = {"check","download","fetch","fsync_part","rehash_part","install","copy","fsync_install","rename","record","wall_install","mkdir","chmod","policy","manifest","x"};
/* Overlapping timers each add their full span. */
struct T { int i; std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  ~T(){ acc[i] += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now()-t0).count(); } };
struct Dump { ~Dump(){ for(int i=0;i<15;i++) if(acc[i]) std::fprintf(stderr,"%-14s %8.3f s\n",names[i],acc[i]/1e6);} };
inline Dump dump;
}

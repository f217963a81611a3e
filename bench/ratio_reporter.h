// Pairs of benchmarks whose time ratio (ours / peer) is printed after a run.
//
// BENCH_RATIO("BM_Ours", "BM_Peer") pairs every run named BM_Ours or
// BM_Ours/<suffix> with the peer run of the same suffix. bench_main.cpp
// provides main() for every benchmark program.
#pragma once

int RegisterRatioPair(const char* ours, const char* peer);

#define BENCH_RATIO_JOIN2(a, b) a##b
#define BENCH_RATIO_JOIN(a, b) BENCH_RATIO_JOIN2(a, b)
#define BENCH_RATIO(ours, peer) \
  static const int BENCH_RATIO_JOIN(bench_ratio_, __LINE__) = RegisterRatioPair(ours, peer)

/*
 * Forwards Enter and Leave to the recursive mutex, one ownership level per call.
 */
#include <shared/signal/lock/CCriticalSection.h>

CCriticalSection::CCriticalSection() = default;
CCriticalSection::~CCriticalSection() = default;

void CCriticalSection::Enter() { mutex_.lock(); }
void CCriticalSection::Leave() { mutex_.unlock(); }

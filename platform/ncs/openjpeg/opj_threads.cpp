// Threads OpenJPEG starts run under the account of the thread that starts them: the
// code blocks its pool decodes are allocated on one thread and freed on another. The
// linker redirects OpenJPEG's thread starts here (pthread_create; on Windows the
// import of _beginthreadex).
#include <cerrno>
#include <cstdint>

#include "platform/ncs/openjpeg/opj_account.h"
#include "platform/ncs/openjpeg/opj_wrapped.h"

#ifdef _WIN32
#include <process.h>
#else
#include <pthread.h>
#endif

namespace {

struct Start {
    ncs::OpjAccount* account;
#ifdef _WIN32
    unsigned(__stdcall* body)(void*);
#else
    void* (*body)(void*);
#endif
    void* argument;
};

// The record is taken and freed outside any account.
Start* makeStart(const Start& start) {
    auto* record = static_cast<Start*>(__real_malloc(sizeof(Start)));
    if (record != nullptr) *record = start;
    return record;
}

Start takeStart(void* record) {
    Start start = *static_cast<Start*>(record);
    __real_free(record);
    ncs::setCurrentOpjAccount(start.account);
    return start;
}

}  // namespace

#ifdef _WIN32
// MinGW's OpenJPEG imports _beginthreadex from the C runtime: what the linker wraps
// is the import's address (__imp_NAME), so ours is a pointer to a function of ours.
extern "C" {
extern uintptr_t (*__real___imp__beginthreadex)(void*, unsigned, unsigned(__stdcall*)(void*),
                                                void*, unsigned, unsigned*);
}

namespace {

unsigned __stdcall startedThread(void* record) {
    Start start = takeStart(record);
    return start.body(start.argument);
}

uintptr_t beginThread(void* security, unsigned stack, unsigned(__stdcall* body)(void*),
                      void* argument, unsigned flags, unsigned* id) {
    Start* record = makeStart({ncs::currentOpjAccount(), body, argument});
    if (record == nullptr) return 0;
    uintptr_t handle =
        __real___imp__beginthreadex(security, stack, startedThread, record, flags, id);
    if (handle == 0) takeStart(record);
    return handle;
}

}  // namespace

extern "C" {
uintptr_t (*__wrap___imp__beginthreadex)(void*, unsigned, unsigned(__stdcall*)(void*), void*,
                                         unsigned, unsigned*) = beginThread;
}
#else
namespace {

void* startedThread(void* record) {
    Start start = takeStart(record);
    return start.body(start.argument);
}

}  // namespace

extern "C" {
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*body)(void*), void* argument);

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*body)(void*), void* argument) {
    Start* record = makeStart({ncs::currentOpjAccount(), body, argument});
    if (record == nullptr) return EAGAIN;
    int result = __real_pthread_create(thread, attributes, startedThread, record);
    if (result != 0) takeStart(record);
    return result;
}
}
#endif

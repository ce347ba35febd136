// The four C functions of kd_eds over one process-wide parsed document.
#include "kd_eds.h"

#include <memory>
#include <mutex>

#include "eds_document.h"

namespace {

// Keeps one parsed document for the whole process and hands it out by position. Each function
// holds the mutex while it runs, but the pointers given out by eds_object are used after that, so
// no thread may parse or free while another still reads them.
std::mutex stateMutex;
std::unique_ptr<kdeds::Document> state;  // null while nothing is parsed

}  // namespace

extern "C" {

int eds_initDLLFromBuffer(const char *text, int size) {
    std::lock_guard<std::mutex> lock(stateMutex);
    // The old document goes even when this call fails. The new one is built apart and moved in
    // after a complete parse, so other calls never see half of it.
    state.reset();
    if (!text || size < 0)
        return 1;
    auto doc = std::make_unique<kdeds::Document>();
    std::string error;
    if (!kdeds::parse(text, static_cast<std::size_t>(size), *doc, error))
        return 2;
    state = std::move(doc);
    return 0;
}

int eds_objectIndexSize(uint32_t *count) {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!count)
        return 1;
    *count = state ? static_cast<uint32_t>(state->objects.size()) : 0;
    return state ? 0 : 1;
}

int eds_object(uint32_t position, eds_Object *out) {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!out || !state || position >= state->objects.size())
        return 1;
    const kdeds::Object &o = state->objects[position];
    out->index = o.index;
    out->subCount = static_cast<uint32_t>(o.subs.size());
    // Entries of out->subs from subCount on keep what the caller had there.
    for (std::size_t k = 0; k < o.subs.size(); ++k) {
        const kdeds::SubEntry &e = o.subs[k];
        eds_SubObject &s = out->subs[k];
        s.subIndex = static_cast<uint32_t>(k);
        s.access = e.access;
        s.dataType = e.dataType;
        s.size = e.size;
        s.defaultValue = e.hasDefault ? e.defaultValue.data() : nullptr;
        s.name = e.name.c_str();
    }
    return 0;
}

int eds_freeDLL(void) {
    std::lock_guard<std::mutex> lock(stateMutex);
    state.reset();
    return 0;
}

}  // extern "C"

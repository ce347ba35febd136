#pragma once

// One process-wide instance of T, built on the first call (thread-safe) without
// a Qt parent and destroyed at process exit. T derives from QObject first and
// from Singleton<T> second.
template <typename T>
class Singleton {
public:
    virtual ~Singleton() = default;

    static T *instance() {
        static T theInstance;
        return &theInstance;
    }
};

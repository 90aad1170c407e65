#pragma once
// Plain JScript Arrays of numbers made from C++ without one call into the
// engine per element, for one engine.
#include <QJSValue>

#include <cstdint>
#include <functional>
#include <memory>

class QJSEngine;

namespace tarvex {

// Fills out[0 … count − 1] with the values of the indices first … first + count − 1.
using NumberFill = std::function<void(int64_t first, int64_t count, double* out)>;

class NumberArrays {
public:
    explicit NumberArrays(QJSEngine& engine);
    ~NumberArrays(); // must run while the engine still exists
    NumberArrays(const NumberArrays&) = delete;
    NumberArrays& operator=(const NumberArrays&) = delete;

    // A new Array of `count` numbers (0 ≤ count < 2^31), each what `fill` writes.
    QJSValue Make(int64_t count, const NumberFill& fill);

private:
    struct Pool;
    std::unique_ptr<Pool> pool_;
};

} // namespace tarvex

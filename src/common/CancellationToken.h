#pragma once

#include <atomic>
#include <memory>

namespace kovani::studio
{
// The shared cancel flag of one background job; every copy shares the flag.
class CancellationToken
{
public:
    CancellationToken() = default;

    static CancellationToken makeNew()
    {
        CancellationToken token;
        token.cancelled = std::make_shared<std::atomic<bool>>(false);
        return token;
    }

    bool isCancelled() const { return cancelled != nullptr && cancelled->load(); }

    void cancel()
    {
        if (cancelled != nullptr)
            cancelled->store(true);
    }

private:
    std::shared_ptr<std::atomic<bool>> cancelled;
};
} // namespace kovani::studio

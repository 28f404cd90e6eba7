#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "DeviceStandIn.h"
#include "studio/transfer/HttpTransport.h"
#include "studio/transfer/KitNetworkTransfer.h"
#include "support/TempFolder.h"

namespace kovani::test
{
// A device stand-in on an ephemeral port and a transfer talking to it through
// the real transport, with the first-contact window shortened for tests.
struct StandInFixture : ::testing::Test
{
    using Transfer = kovani::studio::KitNetworkTransfer;

    TempFolder temp;
    DeviceStandIn device{temp / "device"};
    std::unique_ptr<Transfer> transfer;

    StandInFixture()
    {
        device.start();
        transfer = makeTransfer(device.address());
    }

    static kovani::studio::PreflightTiming fastTiming()
    {
        kovani::studio::PreflightTiming timing;
        timing.overall = std::chrono::milliseconds(600);
        timing.firstBackOff = std::chrono::milliseconds(20);
        timing.longestBackOff = std::chrono::milliseconds(80);
        return timing;
    }

    static std::unique_ptr<Transfer> makeTransfer(const std::string& address)
    {
        auto made = std::make_unique<Transfer>(address);
        made->requestFunction = [](const Transfer::Request& request, const Transfer::CancelCallback& cancel)
        { return kovani::studio::httpRequestWithTiming(request, cancel, fastTiming()); };
        return made;
    }

    void configure(const DeviceStandIn::Options& options) { device.setOptions(options); }

    std::vector<DeviceStandIn::RecordedRequest> requestsTo(const std::string& prefix) const
    {
        std::vector<DeviceStandIn::RecordedRequest> found;
        for (const auto& request : device.requests())
            if (request.target.rfind(prefix, 0) == 0)
                found.push_back(request);
        return found;
    }
};

// Runs the action and returns the transfer error it threw; fails the test when
// it threw nothing or something else.
inline kovani::studio::KitNetworkTransfer::Error transferErrorOf(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const kovani::studio::KitNetworkTransfer::Error& error)
    {
        return error;
    }
    catch (const std::exception& error)
    {
        ADD_FAILURE() << "unexpected exception: " << error.what();
        return {-1, error.what()};
    }
    ADD_FAILURE() << "no error";
    return {-1, ""};
}
} // namespace kovani::test

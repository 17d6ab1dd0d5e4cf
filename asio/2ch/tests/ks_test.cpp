// The kernel-streaming client classes against the simulated DAC: its filter,
// its render and capture pins, their descriptors, formats and states, and
// the general enumeration of the filters of a list of interface classes. What
// the DAC does not answer (topology nodes, node properties, stream packets,
// the audio position, odd data ranges, requests that complete later) a thin
// layer in front of it answers and records, so the requests are checked as
// the device receives them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include <asio/2ch/DevInfo.h>
#include <asio/2ch/Ks.h>
#include <platform/devsim/Machine.h>
#include <platform/devsim/TwoChannelCodes.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>
#include <platform/win32/SetupApi.h>

using namespace varn::twoch;
namespace com = platform::com;
namespace devsim = platform::devsim;
namespace w32 = platform::win32;

namespace {

// The device is added to the machine under this id, and SetUp asks for its interface path with the
// same id, so the two uses must stay identical.
const std::u16string kKsDac = u"USB\\VID_0E1B&PID_0312&MI_00\\7&1A2B3C&0&0000";

// One request as the device saw it.
struct Seen {
    // The input is copied because the span handed to control is valid only during the call. Of the
    // output only the size is kept; an outSize of 0 marks a request sent without an output buffer.
    w32::DWORD code;
    std::vector<std::byte> in;
    size_t outSize;
};

// In front of the machine: answers the requests a test gives it an answer
// for (by returning true) and records every control code.
struct Front final : w32::DeviceNamespace {
    using Answer = std::function<bool(bool pin, w32::DWORD code, std::span<const std::byte> in, std::span<std::byte> out,
                                      w32::DWORD& returned, w32::DWORD& error)>;
    // The machine does the real work behind this layer. With answer left empty every control goes
    // through to it, and seen keeps growing until a test clears it, so tests that index into seen
    // clear it first.
    std::shared_ptr<devsim::Machine> machine;
    Answer answer;
    std::vector<Seen> seen;

    // A handle in front of the machine's own handle. The pointer to Front is plain and does not
    // keep it alive, so Front must outlive its files. The fixtures hold it as a member, which
    // outlasts the locals of a test body.
    struct File final : w32::DeviceFile {
        std::shared_ptr<w32::DeviceFile> inner;
        Front* front = nullptr;
        bool pin = false;
        w32::DWORD control(w32::DWORD code, std::span<const std::byte> in, std::span<std::byte> out,
                           w32::DWORD& returned) override {
            // Recording comes before answering, so requests that are refused or passed on to the
            // machine are in seen as well.
            front->seen.push_back({code, {in.begin(), in.end()}, out.size()});
            w32::DWORD error = 0;
            // An answer that returns true decides the whole result: its error is returned, 0
            // meaning success, and it has to set returned itself. One that returns false leaves
            // the request to the machine.
            if (front->answer && front->answer(pin, code, in, out, returned, error)) return error;
            return inner->control(code, in, out, returned);
        }
        // Requests that arrive here go straight to the machine; they are neither recorded nor
        // offered to answer.
        w32::DWORD submit(std::shared_ptr<w32::IoRequest> request) override { return inner->submit(std::move(request)); }
        // The new pin gets a File of its own, so requests on the pin's handle pass through control
        // too. The pin flag is what lets an answer tell them from requests on the filter's handle.
        // If the machine refuses the pin, made is left untouched and its error is returned.
        w32::DWORD createPin(std::span<const std::byte> connect, std::shared_ptr<w32::DeviceFile>& made) override {
            std::shared_ptr<w32::DeviceFile> p;
            const w32::DWORD error = inner->createPin(connect, p);
            if (error != 0) return error;
            auto f = std::make_shared<File>();
            f->inner = std::move(p);
            f->front = front;
            f->pin = true;
            made = std::move(f);
            return 0;
        }
        void closed() override { inner->closed(); }
    };
    // Opens on the machine and wraps the result with pin left false, which marks the handle as a
    // filter's. A refused open returns the machine's error and leaves file as it was.
    w32::DWORD open(const std::u16string& path, w32::DWORD access, std::shared_ptr<w32::DeviceFile>& file) override {
        std::shared_ptr<w32::DeviceFile> inner;
        const w32::DWORD error = machine->open(path, access, inner);
        if (error != 0) return error;
        auto f = std::make_shared<File>();
        f->inner = std::move(inner);
        f->front = this;
        file = std::move(f);
        return 0;
    }
    // The list of interfaces is the machine's own; the layer comes in when one of those paths is
    // opened.
    std::vector<w32::DeviceInterfaceInfo> interfaces(const std::u16string& c) override { return machine->interfaces(c); }
};

// Reads a T at a byte offset. The copy is needed because a structure inside a request need not be
// aligned for its type. The caller keeps at + sizeof(T) within bytes.
template <class T>
T read(const std::vector<std::byte>& bytes, size_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Takes the property header from the front of a request; whatever follows it, such as a pin or
// node id, is ignored. Input shorter than the header gives a zeroed property, whose set matches
// none of the sets the answers look for.
w32::KSPROPERTY propertyOf(std::span<const std::byte> in) {
    w32::KSPROPERTY p{};
    if (in.size() >= sizeof p) std::memcpy(&p, in.data(), sizeof p);
    return p;
}

// A KSMULTIPLE_ITEM answer: the size first, then the items.
w32::DWORD putMultiple(const std::vector<std::byte>& items, uint32_t count, std::span<std::byte> out,
                       w32::DWORD& returned) {
    // Size counts the 8-byte head as well as the items: two 16-byte GUIDs give 40. The count is
    // written as passed in, not derived from the items, so a test can send a count that disagrees
    // with the size.
    const w32::KSMULTIPLE_ITEM head{uint32_t(sizeof head + items.size()), count};
    // Set before the size check, so a caller whose buffer is missing or too short still learns how
    // much it needs.
    returned = head.Size;
    // An empty buffer is a query for the size and gets "more data"; one that is present but too
    // short is an error of its own.
    if (out.size() < head.Size) return out.empty() ? w32::ERROR_MORE_DATA : w32::ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out.data(), &head, sizeof head);
    if (!items.empty()) std::memcpy(out.data() + sizeof head, items.data(), items.size());
    return 0;
}

// Builds a PCM format whose derived fields agree with each other. For 2 channels of 32 bits at
// 44100, nBlockAlign is 2 * 32 / 8 = 8 and nAvgBytesPerSec is 352800. The 22 in cbSize is what
// follows the 18-byte WAVEFORMATEX, 40 bytes in all. The channel mask stays the same whatever the
// channel count.
WaveFormatExtensible extensible(uint16_t channels, uint32_t rate, uint16_t bits) {
    WaveFormatExtensible f{};
    f.wFormatTag = w32::WAVE_FORMAT_EXTENSIBLE;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = uint16_t(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.cbSize = 22;
    f.wValidBitsPerSample = bits;
    f.dwChannelMask = 3;
    f.SubFormat = w32::KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

// Channels, bits and subformat vary between tests, while the rates are fixed at 8000 to 192000.
// The format cases of the last test rest on that: 96000 lies inside, 384000 outside.
w32::KSDATARANGE_AUDIO range(const com::Guid& sub, uint32_t channels, uint32_t minBits, uint32_t maxBits) {
    w32::KSDATARANGE_AUDIO r{};
    r.DataRange.FormatSize = sizeof r;
    r.DataRange.MajorFormat = w32::KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = sub;
    r.DataRange.Specifier = w32::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    r.MaximumChannels = channels;
    r.MinimumBitsPerSample = minBits;
    r.MaximumBitsPerSample = maxBits;
    r.MinimumSampleFrequency = 8000;
    r.MaximumSampleFrequency = 192000;
    return r;
}

class KsDac : public ::testing::Test {
protected:
    // The device has to be in the machine before its interface path can be asked for, and the
    // front has to be the device namespace before a test opens a filter on that path.
    void SetUp() override {
        front->machine = std::make_shared<devsim::Machine>();
        ASSERT_TRUE(front->machine->addDevice(devsim::twoChannelDac(kKsDac, u"VARN 2ch DAC")));
        w32::setDeviceNamespace(front);
        path = front->machine->interfacePath(kKsDac, u"\\wave");
    }
    // The namespace is set through a free function and so outlives the fixture; this takes the
    // test's front out of it before the next test runs.
    void TearDown() override { w32::setDeviceNamespace(nullptr); }

    // GoogleTest builds a new fixture for each test, so each one starts with no answer and nothing
    // seen.
    std::shared_ptr<Front> front = std::make_shared<Front>();
    std::u16string path;
};

// The items are locals on the stack, so a list that deleted them would break the test at once.
// With b removed, the walk must give 1 and 3 in the order they were added.
TEST(KsList, KeepsOrderFindsRemovesAndNeverDeletesItsItems) {
    int a = 1, b = 2, c = 3;
    CKsList<int> list;
    EXPECT_TRUE(list.IsEmpty());
    ASSERT_NE(list.AddTail(&a), nullptr);
    ASSERT_NE(list.AddTail(&b), nullptr);
    ASSERT_NE(list.AddTail(&c), nullptr);
    EXPECT_EQ(list.GetCount(), 3u);
    list.Remove(list.Find(&b));
    EXPECT_EQ(list.Find(&b), nullptr);
    std::vector<int> walked;
    auto position = list.GetHeadPosition();
    // GetNext advances the position and hands the item out through its argument; its false result
    // at the end stops the loop before item is read again.
    for (int* item = nullptr; list.GetNext(position, item);) walked.push_back(*item);
    EXPECT_EQ(walked, (std::vector<int>{1, 3}));
    int* head = nullptr;
    ASSERT_TRUE(list.RemoveHead(head));
    EXPECT_EQ(head, &a);
    ASSERT_TRUE(list.RemoveHead(head));
    // Two items were left after the removal, so the third call finds the list empty and reports it
    // by returning false.
    EXPECT_FALSE(list.RemoveHead(head));
    EXPECT_EQ(a + b + c, 6) << "the items are the caller's";
}

TEST_F(KsDac, FiltersSortTheDacsPinsIntoViewsAndReadTheirDescriptors) {
    // The audio filter makes render and capture pins; the plain one plain pins.
    for (bool audio : {true, false}) {
        SCOPED_TRACE(audio ? "audio filter" : "plain filter");
        // Starts as a failure, so the S_OK expected below can only come from the constructor.
        HRESULT made = com::E_FAIL;
        std::unique_ptr<CKsFilter> filter =
            audio ? std::unique_ptr<CKsFilter>(new CKsAudFilter2(path, &made)) : std::make_unique<CKsFilter>(path.c_str(), &made);
        ASSERT_EQ(made, com::S_OK);
        ASSERT_EQ(filter->Instantiate(), com::S_OK);
        // The filter answers for its property sets, and only for those.
        EXPECT_EQ(filter->PropertySetSupport(devsim::KSPROPSETID_TwoChannelPrivate), com::S_OK);
        EXPECT_TRUE(com::failed(filter->PropertySetSupport(w32::KSPROPSETID_Audio)));
        ASSERT_EQ(filter->EnumeratePins(), com::S_OK);
        // Each pin is listed twice: in pins(), which holds both, and in the one view that fits its
        // data flow and communication. The other views must stay empty.
        EXPECT_EQ(filter->pins().GetCount(), 2u);
        ASSERT_EQ(filter->renderSinkPins().GetCount(), 1u);
        ASSERT_EQ(filter->captureSinkPins().GetCount(), 1u);
        EXPECT_TRUE(filter->renderSourcePins().IsEmpty() && filter->captureSourcePins().IsEmpty() &&
                    filter->noCommunicationPins().IsEmpty());
        CKsPin* render = *filter->renderSinkPins().begin();
        CKsPin* capture = *filter->captureSinkPins().begin();
        EXPECT_EQ(render->GetId(), 0u);
        EXPECT_EQ(capture->GetId(), 1u);
        // The pin's type comes from the class of the filter that made it, not from the device: the
        // same DAC gives untyped pins under the plain filter.
        EXPECT_EQ(render->GetType(), audio ? PINTYPE_RENDER : PINTYPE_NONE);
        EXPECT_EQ(capture->GetType(), audio ? PINTYPE_CAPTURE : PINTYPE_NONE);
        const KsPinDescriptor& d = capture->GetPinDescriptor();
        // The flow is named from the device's side: a capture pin sends data out of the device, a
        // render pin takes it in.
        EXPECT_EQ(d.DataFlow, w32::KSPIN_DATAFLOW_OUT);
        EXPECT_EQ(d.Communication, w32::KSPIN_COMMUNICATION_SINK);
        ASSERT_EQ(d.InterfacesCount, 1u);
        EXPECT_EQ(d.Interfaces[0].Set, w32::KSINTERFACESETID_Standard);
        EXPECT_EQ(d.MediumsCount, 1u);
        EXPECT_EQ(d.DataRangesCount, 1u);
        EXPECT_EQ(d.CInstances.PossibleCount, 1u);
        EXPECT_EQ(d.Category, w32::KSNODETYPE_MICROPHONE);
        EXPECT_EQ(std::u16string(capture->GetFriendlyName()), u"Capture");
        EXPECT_TRUE(render->HasDataRangeWithSpecifier(w32::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX));
        // A subformat GUID passed as a specifier must not match, which shows that the specifier
        // field of the range is the one compared.
        EXPECT_FALSE(render->HasDataRangeWithSpecifier(w32::KSDATAFORMAT_SUBTYPE_PCM));
        // The DAC's topology has no nodes.
        EXPECT_EQ(filter->EnumerateNodes(), com::S_OK);
        EXPECT_TRUE(filter->nodes().IsEmpty());
        if (audio) {
            RangeLimits limits;
            ASSERT_TRUE(static_cast<CKsAudFilter*>(filter.get())->GetDataRangeLimits(false, limits));
            EXPECT_EQ(limits.maxChannels, 2u);
            EXPECT_EQ(limits.minBits, 24u);
            EXPECT_EQ(limits.maxBits, 32u);
            EXPECT_GT(limits.maxRate, limits.minRate);
        }
    }
    // A path is kept to 259 characters; none at all is refused.
    HRESULT made = com::S_OK;
    // Here made starts as S_OK, so the constructor itself has to write the refusal.
    CKsFilter none(nullptr, &made);
    EXPECT_EQ(made, com::E_INVALIDARG);
    CKsFilter longPath(std::u16string(300, u'x').c_str(), &made);
    // The path is cut, not refused: 300 characters become 259, which with the ending null fills
    // the 260 of MAX_PATH. The cut path names no device, so the failure shows up at Instantiate.
    EXPECT_EQ(longPath.path().size(), 259u);
    EXPECT_EQ(longPath.Instantiate(), com::E_FAIL);
}

TEST_F(KsDac, AnAudioPinTakesFormatsIntoItsRequestOpensRunsResetsAndCloses) {
    CKsAudFilter2 filter(path);
    ASSERT_EQ(filter.Instantiate(), com::S_OK);
    ASSERT_EQ(filter.EnumeratePins(), com::S_OK);
    const auto f = extensible(2, 44100, 32);
    // Finding a pin compares the format with the ranges read by EnumeratePins and opens nothing.
    // The pin stays the filter's; CreateRenderPin below must return this same pointer.
    CKsAudPin* pin = filter.FindViableRenPin(f);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(filter.FindViableRenPin(extensible(3, 44100, 32)), nullptr) << "three channels";
    EXPECT_EQ(filter.FindViableCapPin(extensible(2, 44100, 16)), nullptr) << "16 bits";

    // A plain wave format gives an 82-byte data format, an extensible one 104.
    WaveFormatExtensible plain = f;
    plain.wFormatTag = w32::WAVE_FORMAT_PCM;
    ASSERT_EQ(pin->SetFormat(plain), com::S_OK);
    // The request is a 72-byte KSPIN_CONNECT followed by the data format, which is a 64-byte
    // KSDATAFORMAT and the wave format. A plain one gives 72 + 64 + 18 = 154, an extensible one 72
    // + 64 + 40 = 176. The offset 72 used in the reads is the start of the data format.
    EXPECT_EQ(pin->connectRequest().size(), 154u);
    EXPECT_EQ(read<w32::KSDATAFORMAT>(pin->connectRequest(), 72).FormatSize, 82u);
    ASSERT_EQ(pin->SetFormat(f), com::S_OK);
    EXPECT_EQ(pin->connectRequest().size(), 176u);
    const std::byte* before = pin->connectRequest().data();
    ASSERT_EQ(pin->SetFormat(extensible(2, 48000, 32)), com::S_OK);
    EXPECT_EQ(pin->connectRequest().data(), before) << "the same kind of format is not reallocated";
    // The sample size is the block size of the wave format, 2 channels * 32 bits / 8 = 8 bytes.
    EXPECT_EQ(read<w32::KSDATAFORMAT>(pin->connectRequest(), 72).SampleSize, 8u);
    EXPECT_EQ(pin->formatCopy().size(), 40u);

    w32::KSSTATE state = w32::KSSTATE_RUN;
    EXPECT_EQ(pin->GetState(nullptr), com::E_INVALIDARG);
    EXPECT_EQ(pin->GetState(&state), com::E_FAIL) << "not open";
    ASSERT_EQ(filter.CreateRenderPin(f), pin);
    EXPECT_TRUE(pin->instantiated());
    EXPECT_EQ(read<w32::KSPIN_CONNECT>(pin->connectRequest(), 0).Interface.Id, w32::KSINTERFACE_STANDARD_STREAMING);
    // The pin goes up from its stopped state through PAUSE to RUN, and each state is read back
    // with GetState before the next is set.
    for (w32::KSSTATE s : {w32::KSSTATE_PAUSE, w32::KSSTATE_RUN}) {
        ASSERT_EQ(pin->SetState(s), com::S_OK);
        ASSERT_EQ(pin->GetState(&state), com::S_OK);
        EXPECT_EQ(state, s);
    }
    EXPECT_EQ(pin->Reset(), com::S_OK);
    // The device changes format only while the pin stands still.
    EXPECT_NE(pin->SetFormatDynamic(extensible(2, 48000, 32)), com::S_OK);
    ASSERT_EQ(pin->SetState(w32::KSSTATE_STOP), com::S_OK);
    EXPECT_EQ(pin->SetFormatDynamic(extensible(2, 48000, 32)), com::S_OK);
    pin->ClosePin();
    EXPECT_FALSE(pin->instantiated());
    EXPECT_EQ(pin->state(), w32::KSSTATE_STOP);
    pin->ClosePin();  // nothing to do
    // With no open pin there is no device to ask, so the format goes into the request and the call
    // succeeds. The same call on the running pin above was refused.
    EXPECT_EQ(pin->SetFormatDynamic(extensible(2, 96000, 32)), com::S_OK) << "a closed pin takes it at its next opening";
    // Looped streaming is asked for in the request; the DAC streams only
    // the standard way.
    EXPECT_EQ(pin->Instantiate(true), hresultFromWin32(w32::ERROR_NOT_SUPPORTED));
    EXPECT_EQ(read<w32::KSPIN_CONNECT>(pin->connectRequest(), 0).Interface.Id,
              w32::KSINTERFACE_STANDARD_LOOPED_STREAMING);
    EXPECT_TRUE(pin->looped());
    EXPECT_EQ(pin->GetNode(0), nullptr);

    // A connection request of the caller's own replaces the pin's; one
    // shorter than a KSPIN_CONNECT is refused.
    pin->ClosePin();
    // A copy, not a reference: the pin is about to replace its request, and the comparison below
    // needs bytes that do not belong to the pin.
    const std::vector<std::byte> request = pin->connectRequest();
    EXPECT_EQ(pin->SetPinConnect(nullptr, 200), com::E_INVALIDARG);
    // 71 is one byte short of the 72-byte KSPIN_CONNECT, so this is the longest request that must
    // still be refused.
    EXPECT_EQ(pin->SetPinConnect(request.data(), 71), com::E_INVALIDARG);
    ASSERT_EQ(pin->SetPinConnect(request.data(), request.size()), com::S_OK);
    EXPECT_EQ(pin->connectRequest(), request);
    uint32_t flow = 0, communication = 0;
    EXPECT_EQ(pin->GetDataFlow(&flow), com::S_OK);
    EXPECT_EQ(pin->GetCommunication(&communication), com::S_OK);
    EXPECT_EQ(flow, w32::KSPIN_DATAFLOW_IN);
    EXPECT_EQ(communication, w32::KSPIN_COMMUNICATION_SINK);

    // Without the pin-creation entry point every creation fails, and
    // succeeds again once it is back.
    w32::setKsCreatePinMissing(true);
    EXPECT_EQ(pin->Instantiate(false), hresultFromWin32(w32::ERROR_FILE_NOT_FOUND));
    w32::setKsCreatePinMissing(false);
    EXPECT_EQ(pin->Instantiate(false), com::S_OK);
}

// The render and capture filters come from the general enumeration of the
// classes the DAC's filter is published in.
TEST_F(KsDac, RenderAndCaptureFiltersHandOverOrDropTheirPins) {
    const auto f = extensible(2, 44100, 32);
    // The first class supplies the interfaces to look at; the second is the one in which each of
    // them must also have a live alias.
    const w32::GUID_TEXT renderClasses[] = {{w32::KSCATEGORY_AUDIO}, {w32::KSCATEGORY_RENDER}};
    CKsEnumFilters renderList;
    // The three flags ask, in order, for pins, nodes and an opened filter. Pins are needed here,
    // since the filter looks for a viable pin among those it has enumerated.
    ASSERT_TRUE(renderList.EnumFilters(FILTERTYPE_RENDER, renderClasses, 2, true, false, true));
    ASSERT_EQ(renderList.filterCount(), 1u);
    auto* found = dynamic_cast<CKsAudRenFilter*>(*renderList.filters().begin());
    ASSERT_NE(found, nullptr);
    CKsAudRenFilter& render = *found;
    EXPECT_EQ(render.GetType(), FILTERTYPE_RENDER);
    EXPECT_TRUE(render.CanCreateRenderPin(f));
    // This call returns an owning pointer: the pin leaves the filter's lists and belongs to the
    // caller. CreateRenderPin of CKsAudFilter2 in the test above instead returns a plain pointer
    // to a pin the filter still lists.
    std::unique_ptr<CKsAudPin> taken = render.CreateRenderPin(f, false);
    ASSERT_NE(taken, nullptr);
    EXPECT_TRUE(taken->instantiated());
    EXPECT_TRUE(render.renderSinkPins().IsEmpty()) << "the pin left the filter";
    // What remains is the capture pin; taking a pin out must clear it from both the full list and
    // its view, and leave the other alone.
    EXPECT_EQ(render.pins().GetCount(), 1u);
    taken.reset();  // closes it

    const w32::GUID_TEXT captureClasses[] = {{w32::KSCATEGORY_AUDIO}, {w32::KSCATEGORY_CAPTURE}};
    CKsEnumFilters captureList;
    ASSERT_TRUE(captureList.EnumFilters(FILTERTYPE_CAPTURE, captureClasses, 2, true, false, true));
    auto* capture = dynamic_cast<CKsAudCapFilter*>(*captureList.filters().begin());
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->GetType(), FILTERTYPE_CAPTURE);
    CKsPin* first = nullptr;
    EXPECT_EQ(capture->GetCapturePin(nullptr), com::E_POINTER);
    ASSERT_EQ(capture->GetCapturePin(&first), com::S_OK);
    EXPECT_EQ(first->GetId(), 0u);
    // A rate inside the range but not one the device runs at: the pin does
    // not open, and the filter drops it.
    EXPECT_EQ(capture->CreateCapturePin(extensible(2, 50000, 32), false), nullptr);
    EXPECT_EQ(capture->pins().GetCount(), 1u);
    EXPECT_TRUE(capture->captureSinkPins().IsEmpty());
}

// Three DACs whose filters are published in the render and capture classes
// in different states, and a multi-channel device that is no filter.
class KsFilterEnumeration : public ::testing::Test {
protected:
    // The order of the devices here is the order the tests expect the filters in. A spec is
    // changed before addDevice gets it; alias 0 is the render one and alias 1 the capture one.
    void SetUp() override {
        front->machine = std::make_shared<devsim::Machine>();
        auto both = devsim::twoChannelDac(kBoth, u"DAC both");
        auto captureRemoved = devsim::twoChannelDac(kCaptureRemoved, u"DAC capture removed");
        captureRemoved.waveAliases[1].state = w32::InterfaceState::removed;
        auto renderOff = devsim::twoChannelDac(kRenderOff, u"DAC render off");
        renderOff.waveAliases[0].state = w32::InterfaceState::inactive;
        for (const auto& spec : {both, captureRemoved, renderOff, devsim::multiChannelDevice(kMulti, u"Multi", 8)})
            ASSERT_TRUE(front->machine->addDevice(spec));
        w32::setDeviceNamespace(front);
    }
    void TearDown() override { w32::setDeviceNamespace(nullptr); }

    // Gives the instance ids in list order, so a comparison checks the order of the filters as
    // well as which ones were taken.
    static std::vector<std::u16string> ids(CKsEnumFilters& list) {
        std::vector<std::u16string> out;
        for (CKsFilter* f : list.filters()) out.push_back(f->instanceId);
        return out;
    }

    static constexpr char16_t kBoth[] = u"USB\\VID_0E1B&PID_0312&MI_00\\1";
    static constexpr char16_t kCaptureRemoved[] = u"USB\\VID_0E1B&PID_0312&MI_00\\2";
    static constexpr char16_t kRenderOff[] = u"USB\\VID_0E1B&PID_0312&MI_00\\3";
    static constexpr char16_t kMulti[] = u"USB\\VID_0E1B&PID_0318&MI_00\\4";
    std::shared_ptr<Front> front = std::make_shared<Front>();
};

TEST_F(KsFilterEnumeration, AnInterfaceIsTakenWhenEachFurtherClassHasItsLiveAliasAsTheTypeAskedFor) {
    const w32::GUID_TEXT audio{w32::KSCATEGORY_AUDIO}, render{w32::KSCATEGORY_RENDER}, capture{w32::KSCATEGORY_CAPTURE};
    struct Case {
        const char* what;
        FilterType type;
        std::vector<w32::GUID_TEXT> classes;
        std::vector<std::u16string> expected;
    };
    // With {audio, render} all four devices offer an audio interface, but kRenderOff's render
    // alias is inactive and kMulti does not qualify, which leaves two. With {render, capture}
    // kRenderOff is already missing from the first class and kCaptureRemoved lacks the second.
    // With {capture, render} kRenderOff is offered by the first class and falls at its disabled
    // render alias.
    const Case cases[] = {
        {"render filters of the audio class's render aliases", FILTERTYPE_RENDER, {audio, render}, {kBoth, kCaptureRemoved}},
        {"capture filters: a removed alias does not count", FILTERTYPE_CAPTURE, {audio, capture}, {kBoth, kRenderOff}},
        {"one class: every enabled interface", FILTERTYPE_NONE, {audio}, {kBoth, kCaptureRemoved, kRenderOff, kMulti}},
        {"a disabled interface of the first class is not taken", FILTERTYPE_NONE, {render, capture}, {kBoth}},
        {"nor one whose alias is disabled", FILTERTYPE_RENDER, {capture, render}, {kBoth}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKsEnumFilters list;
        // The result says whether the list holds a filter, so it is compared with whether the case
        // expects one.
        EXPECT_EQ(list.EnumFilters(c.type, c.classes.data(), uint32_t(c.classes.size()), false, false, false),
                  !c.expected.empty());
        EXPECT_EQ(ids(list), c.expected);
        for (CKsFilter* f : list.filters()) {
            EXPECT_EQ(f->GetType(), c.type);
            // The type asked for also selects the class of the filter: render and capture types
            // give their own audio filter classes, and FILTERTYPE_NONE gives a filter that is not
            // an audio one.
            const bool isRender = dynamic_cast<CKsAudRenFilter*>(f) != nullptr;
            const bool isCapture = dynamic_cast<CKsAudCapFilter*>(f) != nullptr;
            EXPECT_EQ(isRender, c.type == FILTERTYPE_RENDER);
            EXPECT_EQ(isCapture, c.type == FILTERTYPE_CAPTURE);
            EXPECT_EQ(dynamic_cast<CKsAudFilter*>(f) != nullptr, c.type != FILTERTYPE_NONE);
            // Nothing asked for: the filter is listed, not opened.
            EXPECT_FALSE(CKsIrpTarget::IsValidHandle(f->GetHandle()));
            EXPECT_TRUE(f->pins().IsEmpty());
            // It is opened on the first class's interface.
            EXPECT_NE(f->path().find(c.classes[0].text), std::u16string::npos);
        }
    }
    // The recorder sees control requests, not opens; the check for an invalid handle in the loop
    // covers the opens.
    EXPECT_TRUE(front->seen.empty()) << "no filter was asked anything";

    // A device that is unplugged is not listed; no class at all lists nothing.
    ASSERT_TRUE(front->machine->unplug(kBoth));
    const w32::GUID_TEXT renderClasses[] = {audio, render};
    CKsEnumFilters list;
    // Before the unplugging the same classes gave kBoth and kCaptureRemoved, so only the second is
    // left.
    EXPECT_TRUE(list.EnumFilters(FILTERTYPE_RENDER, renderClasses, 2, false, false, false));
    EXPECT_EQ(ids(list), std::vector<std::u16string>{kCaptureRemoved});
    // With no classes the call adds nothing and leaves the earlier filter in place, and the result
    // reports the list as it stands. That is why the lists are destroyed before the empty case is
    // checked.
    EXPECT_TRUE(list.EnumFilters(FILTERTYPE_RENDER, nullptr, 0, false, false, false)) << "the list still holds one";
    list.DestroyLists();
    EXPECT_FALSE(list.EnumFilters(FILTERTYPE_RENDER, renderClasses, 0, false, false, false));
}

TEST_F(KsFilterEnumeration, TheFlagsOpenTheFiltersAndEnumerateNodesAndPinsAndAFilterThatFailsOneIsDropped) {
    // Every filter's topology has two nodes here.
    front->answer = [&](bool pin, w32::DWORD code, std::span<const std::byte> in, std::span<std::byte> out,
                        w32::DWORD& returned, w32::DWORD& error) {
        // Only topology requests on a filter's handle are answered. Pin properties go on to the
        // machine, so the pins listed below are the devices' own.
        if (pin || code != w32::IOCTL_KS_PROPERTY || propertyOf(in).Set != w32::KSPROPSETID_Topology) return false;
        std::vector<std::byte> types(2 * sizeof(com::Guid));
        std::memcpy(types.data(), &w32::KSNODETYPE_SPEAKER, 16);
        std::memcpy(types.data() + 16, &w32::KSNODETYPE_MICROPHONE, 16);
        error = putMultiple(types, 2, out, returned);
        return true;
    };
    const w32::GUID_TEXT audio[] = {{w32::KSCATEGORY_AUDIO}};
    struct Case {
        const char* what;
        bool pins, nodes, instantiate;
        size_t pinCount, nodeCount;
        std::vector<std::u16string> expected;
    };
    // Asking for pins or nodes opens the filter even when instantiate is false. kMulti passes the
    // node rows because the front answers topology for every device, but it drops out of both rows
    // that ask for pins.
    const Case cases[] = {
        {"opened only", false, false, true, 0, 0, {kBoth, kCaptureRemoved, kRenderOff, kMulti}},
        {"pins (opened first)", true, false, false, 2, 0, {kBoth, kCaptureRemoved, kRenderOff}},
        {"nodes (opened first)", false, true, false, 0, 2, {kBoth, kCaptureRemoved, kRenderOff, kMulti}},
        {"all three", true, true, true, 2, 2, {kBoth, kCaptureRemoved, kRenderOff}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new list for each case, so filters from the case before cannot be counted.
        CDevInfo list;  // the driver's device list enumerates the same way
        EXPECT_TRUE(list.EnumFilters(FILTERTYPE_NONE, audio, 1, c.pins, c.nodes, c.instantiate));
        EXPECT_EQ(ids(list), c.expected) << "the multi-channel device has no pins";
        for (CKsFilter* f : list.filters()) {
            EXPECT_TRUE(CKsIrpTarget::IsValidHandle(f->GetHandle()));
            EXPECT_EQ(f->pins().GetCount(), c.pinCount);
            EXPECT_EQ(f->nodes().GetCount(), c.nodeCount);
        }
    }
    // A render filter's audio pins.
    CKsEnumFilters list;
    const w32::GUID_TEXT renderClasses[] = {{w32::KSCATEGORY_AUDIO}, {w32::KSCATEGORY_RENDER}};
    ASSERT_TRUE(list.EnumFilters(FILTERTYPE_RENDER, renderClasses, 2, true, false, false));
    CKsFilter* first = *list.filters().begin();
    ASSERT_EQ(first->renderSinkPins().GetCount(), 1u);
    EXPECT_EQ((*first->renderSinkPins().begin())->GetType(), PINTYPE_RENDER);
    EXPECT_EQ(first->friendlyName, u"DAC both");
}

TEST_F(KsDac, NodeChannelMultiStreamAndPositionRequestsReachTheDeviceAsPublished) {
    // The answer reads these by reference, so the test can change the node count between two
    // enumerations without setting a new answer.
    uint32_t nodeCount = 2;
    w32::KSAUDIO_POSITION position{4096, 8192};
    constexpr w32::DWORD kOtherCode = 0x2F0077;
    front->answer = [&](bool pin, w32::DWORD code, std::span<const std::byte> in, std::span<std::byte> out,
                        w32::DWORD& returned, w32::DWORD& error) {
        // The order of the checks matters: the codes that are no property requests come first,
        // because everything below IOCTL_KS_PROPERTY reads the input as a property header.
        if (code == kOtherCode) {  // "more data" for a code that is no property request
            returned = 12;
            error = w32::ERROR_MORE_DATA;
            return true;
        }
        if (pin && (code == w32::IOCTL_KS_WRITE_STREAM || code == w32::IOCTL_KS_READ_STREAM)) {
            error = w32::ERROR_IO_PENDING;  // completes later
            return true;
        }
        if (code != w32::IOCTL_KS_PROPERTY) return false;
        const auto p = propertyOf(in);
        if (!pin && p.Set == w32::KSPROPSETID_Topology) {
            std::vector<std::byte> types(2 * sizeof(com::Guid));
            std::memcpy(types.data(), &w32::KSNODETYPE_SPEAKER, 16);
            std::memcpy(types.data() + 16, &w32::KSNODETYPE_MICROPHONE, 16);
            error = putMultiple(types, nodeCount, out, returned);
            return true;
        }
        // Succeeds without writing anything, since the checks on node requests look at the
        // recorded input and not at a value. The topology set is handled above, so the node list
        // does not end up here.
        if ((p.Flags & w32::KSPROPERTY_TYPE_TOPOLOGY) != 0) {  // node requests
            returned = 0;
            return true;
        }
        // Plays both halves of a size query: without a buffer it reports 12 bytes as "more data",
        // with one it accepts the set.
        if (!pin && p.Id == 0x77) {  // a multi set of 12 bytes
            returned = 12;
            error = out.empty() ? w32::ERROR_MORE_DATA : 0;
            return true;
        }
        if (p.Set == w32::KSPROPSETID_Audio && p.Id == w32::KSPROPERTY_AUDIO_POSITION && out.size() == sizeof position) {
            // A get fills the caller's structure; a set gets the same success and byte count, and
            // its buffer is left alone.
            if (p.Flags == w32::KSPROPERTY_TYPE_GET) std::memcpy(out.data(), &position, sizeof position);
            returned = sizeof position;
            return true;
        }
        return false;
    };
    CKsAudFilter2 filter(path);
    ASSERT_EQ(filter.Instantiate(), com::S_OK);
    ASSERT_EQ(filter.EnumeratePins(), com::S_OK);

    // Nodes: one per type, numbered in order; a count that does not match
    // the types leaves none.
    ASSERT_EQ(filter.EnumerateNodes(), com::S_OK);
    ASSERT_EQ(filter.nodes().GetCount(), 2u);
    CKsNode* second = *++filter.nodes().begin();
    com::Guid type{};
    second->GetType(&type);
    EXPECT_EQ(second->GetId(), 1u);
    EXPECT_EQ(type, w32::KSNODETYPE_MICROPHONE);
    EXPECT_EQ(second->GetCpuResources(), kCpuResourcesNotDetermined);
    // The answer now claims three nodes but still carries two GUIDs, 40 bytes instead of 56. The
    // enumeration must fail and also drop the two nodes found before, rather than keep an outdated
    // list.
    nodeCount = 3;
    EXPECT_EQ(filter.EnumerateNodes(), com::E_FAIL);
    EXPECT_TRUE(filter.nodes().IsEmpty());

    // Node and channel requests: flags with the topology bit, the node id
    // (and the channel) right behind the property header, then the extra.
    front->seen.clear();
    uint32_t value = 0, extra = 0xABCD;
    const com::Guid set = w32::KSPROPSETID_Audio;
    EXPECT_EQ(filter.GetNodePropertySimple(5, set, 9, &value, 4), com::S_OK);
    EXPECT_EQ(filter.SetNodePropertySimple(5, set, 9, &value, 4, &extra, 4), com::S_OK);
    EXPECT_EQ(filter.GetNodePropertyChannel(6, 1, set, 9, &value, 4), com::S_OK);
    EXPECT_EQ(filter.SetNodePropertyChannel(6, 1, set, 9, &value, 4), com::S_OK);
    ASSERT_EQ(front->seen.size(), 4u);
    // 0x10000000 is the topology bit, with 1 for a get and 2 for a set in the low bits.
    EXPECT_EQ(propertyOf(front->seen[0].in).Flags, 0x10000001u);
    EXPECT_EQ(read<uint32_t>(front->seen[0].in, 24), 5u);
    // The 24-byte property header, the 4-byte node id and 4 reserved bytes make 32, which is also
    // where the extra data of a set begins. A channel request adds the channel and 4 more bytes,
    // 40 in all.
    EXPECT_EQ(front->seen[0].in.size(), 32u);
    EXPECT_EQ(propertyOf(front->seen[1].in).Flags, 0x10000002u);
    EXPECT_EQ(read<uint32_t>(front->seen[1].in, 32), 0xABCDu);
    EXPECT_EQ(front->seen[2].in.size(), 40u);
    EXPECT_EQ(read<uint32_t>(front->seen[2].in, 24), 6u);
    EXPECT_EQ(read<uint32_t>(front->seen[2].in, 32), 1u);
    EXPECT_EQ(propertyOf(front->seen[3].in).Flags, 0x10000002u);

    // A multi set: the size, then the same set with a zeroed buffer of it.
    front->seen.clear();
    std::vector<std::byte> multi;
    // The vector starts empty and is sized by the call: the first request has no output and learns
    // 12, the second sends the 12 zeroed bytes, which are also what the caller gets back.
    EXPECT_EQ(filter.SetPropertyMulti(set, 0x77, multi), com::S_OK);
    EXPECT_EQ(multi, std::vector<std::byte>(12));
    ASSERT_EQ(front->seen.size(), 2u);
    EXPECT_EQ(front->seen[0].outSize, 0u);
    EXPECT_EQ(front->seen[1].outSize, 12u);
    EXPECT_EQ(propertyOf(front->seen[1].in).Flags, w32::KSPROPERTY_TYPE_SET);

    // A request that completes later succeeds with no byte count; "more
    // data" is a size only for a property request without output.
    w32::DWORD count = 99;
    CKsAudPin* pin = filter.CreateRenderPin(extensible(2, 44100, 32));
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(CKsIrpTarget::SyncIoctl(pin->GetHandle(), w32::IOCTL_KS_WRITE_STREAM, nullptr, 0, &value, 4, &count),
              com::S_OK);
    EXPECT_EQ(count, 0u);
    // The device did report 12 bytes with "more data", but this code is no property request, so
    // the call fails and the 12 must not reach the caller as a size.
    EXPECT_EQ(CKsIrpTarget::SyncIoctl(filter.GetHandle(), kOtherCode, nullptr, 0, nullptr, 0, &count), com::E_FAIL);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(CKsIrpTarget::SyncIoctl(nullptr, w32::IOCTL_KS_PROPERTY, nullptr, 0, nullptr, 0, &count), com::E_FAIL);

    // Stream packets go out as the header, of its own size, in the output.
    front->seen.clear();
    std::vector<std::byte> data(512);
    KSSTREAM_HEADER header{};
    // The header states its own size, and that size is also the length of the output buffer sent.
    // The 512 data bytes are reached through the Data pointer and are not part of the request.
    header.Size = sizeof header;
    header.FrameExtent = header.DataUsed = uint32_t(data.size());
    header.Data = data.data();
    w32::OVERLAPPED overlapped{};
    // A manual-reset event, not signalled at the start. The answer reports the packets as pending
    // without keeping them, so nothing uses the event later and it can be closed right after the
    // two calls.
    overlapped.hEvent = w32::CreateEventW(nullptr, w32::TRUE, w32::FALSE, nullptr);
    EXPECT_EQ(pin->WriteData(&header, &overlapped), com::S_OK) << "pending";
    EXPECT_EQ(pin->ReadData(&header, &overlapped), com::S_OK);
    w32::CloseHandle(overlapped.hEvent);
    ASSERT_EQ(front->seen.size(), 2u);
    EXPECT_EQ(front->seen[0].code, w32::IOCTL_KS_WRITE_STREAM);
    EXPECT_EQ(front->seen[0].outSize, sizeof header);
    EXPECT_EQ(front->seen[1].code, w32::IOCTL_KS_READ_STREAM);

    // The audio position: 16 bytes of the audio property set.
    w32::KSAUDIO_POSITION got{};
    EXPECT_EQ(pin->GetPosition(nullptr), com::E_INVALIDARG);
    ASSERT_EQ(pin->GetPosition(&got), com::S_OK);
    EXPECT_EQ(got.PlayOffset, 4096u);
    EXPECT_EQ(got.WriteOffset, 8192u);
    EXPECT_EQ(pin->SetPosition(&got), com::S_OK);
    // The set was the last request made, so it is the last one recorded.
    EXPECT_EQ(propertyOf(front->seen.back().in).Id, w32::KSPROPERTY_AUDIO_POSITION);
}

TEST_F(KsDac, AudioPinsCopyTheirRangesFromTheFirstWaveRangeOnAndMatchWildcards) {
    const com::Guid other = platform::com::makeGuid(0x11223344, 0x5566, 0x7788, 0x99AA, 0xBBCCDDEEFF00ull);
    const com::Guid nullGuid{};
    // Pin 0 (render): a foreign range first (skipped), a PCM range, then the
    // foreign one again (kept); pin 1 (capture): only a wildcard range.
    std::map<uint32_t, std::vector<w32::KSDATARANGE_AUDIO>> ranges{
        {0, {range(other, 8, 16, 16), range(w32::KSDATAFORMAT_SUBTYPE_PCM, 2, 24, 32), range(other, 8, 16, 16)}},
        {1, {range(nullGuid, 2, 16, 32)}}};
    front->answer = [&](bool pin, w32::DWORD code, std::span<const std::byte> in, std::span<std::byte> out,
                        w32::DWORD& returned, w32::DWORD& error) {
        const auto p = propertyOf(in);
        // The length check comes last but before the pin id is read, so a request too short to
        // hold a KSP_PIN goes to the machine instead of being read past its end.
        if (pin || code != w32::IOCTL_KS_PROPERTY || p.Set != w32::KSPROPSETID_Pin ||
            p.Id != w32::KSPROPERTY_PIN_DATARANGES || in.size() < sizeof(w32::KSP_PIN))
            return false;
        const auto& list = ranges[read<w32::KSP_PIN>(std::vector<std::byte>(in.begin(), in.end()), 0).PinId];
        std::vector<std::byte> items(list.size() * sizeof(w32::KSDATARANGE_AUDIO));
        std::memcpy(items.data(), list.data(), items.size());
        error = putMultiple(items, uint32_t(list.size()), out, returned);
        return true;
    };
    CKsAudFilter2 filter(path);
    ASSERT_EQ(filter.Instantiate(), com::S_OK);
    ASSERT_EQ(filter.EnumeratePins(), com::S_OK);
    auto* render = static_cast<CKsAudPin*>(*filter.renderSinkPins().begin());
    auto* capture = static_cast<CKsAudPin*>(*filter.captureSinkPins().begin());
    // Three ranges were sent and two are kept: the foreign one in front of the first PCM range is
    // skipped, the same one behind it stays. The first kept range is therefore the PCM one.
    ASSERT_EQ(render->dataRanges().GetCount(), 2u);
    EXPECT_EQ((*render->dataRanges().begin())->DataRange.SubFormat, w32::KSDATAFORMAT_SUBTYPE_PCM);

    WaveFormatExtensible foreign = extensible(8, 48000, 16);
    foreign.SubFormat = other;
    struct Case {
        const char* what;
        CKsAudPin* pin;
        // Held by value, so a case keeps the format as it was when the table was built; the later
        // change of foreign to two channels does not reach back into it.
        WaveFormatExtensible format;
        bool admitted;
    };
    WaveFormatExtensible plain16 = extensible(2, 48000, 16);
    plain16.wFormatTag = w32::WAVE_FORMAT_PCM;
    // On the render pin 24 bits lies within 24 to 32 and 16 does not, while the foreign format's 8
    // channels of 16 bits match its own range exactly. The capture pin's wildcard leaves the
    // subformat open but still bounds the rest: 8 channels exceed 2, and 384000 exceeds 192000.
    const Case cases[] = {
        {"PCM in the PCM range", render, extensible(2, 96000, 24), true},
        {"16-bit PCM below the PCM range", render, extensible(2, 96000, 16), false},
        {"the foreign subformat in its later range", render, foreign, true},
        {"any subformat in the wildcard range", capture, foreign, false},  // eight channels: over its bound
        {"a tag-1 format in the wildcard range", capture, plain16, true},
        {"above the wildcard range's rate", capture, extensible(2, 384000, 32), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.pin->IsFormatSupported(c.format), c.admitted) << c.what;
    foreign.nChannels = 2;
    EXPECT_TRUE(capture->IsFormatSupported(foreign)) << "the wildcard admits any subformat within its bounds";

    RangeLimits limits;
    ASSERT_TRUE(filter.GetDataRangeLimits(false, limits));
    // Each limit is the widest over the kept ranges, not those of a single one: 8 channels and the
    // 16-bit minimum come from the foreign range, the 32-bit maximum from the PCM one. The capture
    // pin's range lies within these limits and would not widen them.
    EXPECT_EQ(limits, (RangeLimits{8, 16, 32, 8000, 192000}));
}

}  // namespace

// A sound converter opened over a memory copy of a file, for the converter's tests.
#pragma once

#include "RvApiTableWin.h"
#include "RvFile.h"
#include "RvMemory.h"
#include "RvSound.h"
#include "RvSoundConvert.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace RuvioTest {

// What the converter's Windows methods need, made once for a test suite: the functions loaded at
// run time, COM on this thread and the converter itself.
class SoundConverterSuite : public ::testing::Test {
protected:
    // The table of Windows functions is loaded first and the converter is set up last, once COM
    // runs on this thread. TearDownTestSuite undoes the three steps in reverse.
    static void SetUpTestSuite() {
        Ruvio::WinLoadApiTable();
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_EQ(Ruvio::InitSoundConverter(), 0);
    }
    static void TearDownTestSuite() {
        Ruvio::TerminateSoundConverter();
        CoUninitialize();
        Ruvio::WinFreeApiTable();
    }
};

// Closes the converter, then the stream.
class ConverterOver {
public:
    using Bytes = std::vector<uint8_t>;

    // The stream is opened over bytes_, this object's own copy, so the caller may pass a
    // temporary.
    explicit ConverterOver(const Bytes &bytes, int skipFlags = 0, int vorbisSampleBytes = 2) : bytes_(bytes) {
        stream_.Functions = *Ruvio::GetMemoryStreamFunctions();
        stream_.Handle = Ruvio::OpenMemoryStream(bytes_.data(), static_cast<int>(bytes_.size()));
        std::memset(&converter_, 0, sizeof(converter_));
        // The result is kept instead of asserted, so a test can open bytes that the converter
        // refuses and check result().
        result_ = Ruvio::OpenSoundConverter(&converter_, &stream_, skipFlags, vorbisSampleBytes, 0);
    }
    // A converter that failed to open is not closed, but the stream is closed either way. It goes
    // last because the converter was opened over it.
    ~ConverterOver() {
        if (result_ == 0) Ruvio::CloseSoundConverter(&converter_);
        stream_.Functions.Close(stream_.Handle);
    }
    // The converter was given the address of stream_, and a copy would close the same handles a
    // second time.
    ConverterOver(const ConverterOver &) = delete;
    ConverterOver &operator=(const ConverterOver &) = delete;

    int result() const { return result_; }
    Ruvio::SOUND_CONVERTER *get() { return &converter_; }
    WAVEFORMATEX format() {
        WAVEFORMATEX f = {};
        Ruvio::GetSoundConverterFormat(&converter_, &f);
        return f;
    }
    // The returned vector is cut to the bytes delivered. An error (a negative count) gives an
    // empty vector, just as the end of the sound does.
    Bytes Read(int bytes) {
        Bytes out(static_cast<size_t>(bytes));
        int got = Ruvio::ReadSoundConverter(&converter_, out.data(), bytes);
        out.resize(got < 0 ? 0 : static_cast<size_t>(got));
        return out;
    }
    Bytes ReadToEnd() {
        Bytes all;
        // A short piece does not end the loop, only an empty one does.
        for (Bytes piece; !(piece = Read(3000)).empty();) all.insert(all.end(), piece.begin(), piece.end());
        return all;
    }
    // The converter allocates the decoded block; it is copied out and released with FreeTracked
    // here. A failed decode returns an empty vector.
    Bytes DecodeAll() {
        WAVEFORMATEX f;
        void *data = nullptr;
        int size = -1;
        if (Ruvio::DecodeSoundConverterAll(&converter_, &f, &data, &size) != 0) return Bytes();
        Bytes out(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
        Ruvio::FreeTracked(data);
        return out;
    }

private:
    Bytes bytes_;
    Ruvio::DATA_STREAM stream_;
    Ruvio::SOUND_CONVERTER converter_;
    int result_;
};

}  // namespace RuvioTest

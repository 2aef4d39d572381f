// SHA-256 against the FIPS 180-4 examples and the lengths where the padding takes one block or
// two; the same digest however the message is cut into pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/Contents.h"
#include "content/Sha256.h"

namespace zel {
namespace {

std::string HexOf(std::string_view message) {
    Sha256 sha;
    sha.Add(message);
    return Sha256::Hex(sha.Finish());
}

TEST(Sha256, KnownMessages) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 448 bits
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},  // 896 bits
        // Around the end of a block: the length still fits after the 1 bit (55), or it takes a
        // block more (56 to 63); a whole block (64) and one byte past it.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(57, 'a'), "f13b2d724659eb3bf47f2dd6af1accc87b81f09f59f2b75e5c0bed6589dfe8c6"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [message, digest] : cases) EXPECT_EQ(HexOf(message), digest) << message.size() << " bytes";
}

// Pieces that end inside a block, on its end, and span several blocks, in every mix.
TEST(Sha256, TheDigestDoesNotDependOnThePieces) {
    std::string message;
    for (int i = 0; i < 1000; ++i) message += static_cast<char>(i * 7 + i / 256);
    const std::string whole = HexOf(message);
    for (const std::size_t piece : {1, 3, 55, 63, 64, 65, 128, 129, 999}) {
        Sha256 sha;
        for (std::size_t at = 0; at < message.size(); at += piece)
            sha.Add(std::string_view(message).substr(at, piece));
        EXPECT_EQ(Sha256::Hex(sha.Finish()), whole) << "pieces of " << piece;
    }
    Sha256 ragged;  // pieces of growing sizes, an empty one among them
    for (std::size_t at = 0, size = 0; at < message.size(); at += size, ++size)
        ragged.Add(std::string_view(message).substr(at, size));
    EXPECT_EQ(Sha256::Hex(ragged.Finish()), whole);
}

// What the history records as the carried images: the bytes an update writes, all of them.
TEST(Sha256, TheCarriedImagesDigestIsOfTheBytesAnUpdateWrites) {
    ContentsBuffer images{};
    DecodeImageTexts(images);
    EXPECT_EQ(CarriedImagesSha256(), Sha256::Hex(Sha256::Of(images)));
    EXPECT_EQ(CarriedImagesSha256(), ContentsSha256(images));
    images[CONTENT_SIZE - 1] ^= 1;  // the last region's marker counts too
    EXPECT_NE(CarriedImagesSha256(), ContentsSha256(images));
}

}  // namespace
}  // namespace zel

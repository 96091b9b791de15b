// The manifest validator on any bytes.
//
// Beyond not crashing: the result agrees with the messages (true exactly when
// no error was reported, unless the check raised), the raise happens exactly
// when the first sequence is not an object, the canvas count is that of the
// first sequence, and the text overload reports what the byte overload does.
#include "fuzz/FuzzSupport.h"
#include "iiif/JsonUtils.h"
#include "iiif/Validator.h"

#include <QStringDecoder>

namespace {

struct TOutcome {
    bool valid = false;
    bool raised = false;
    QList<TValidatorErrorMsg> messages;
};

bool SameMessages(const QList<TValidatorErrorMsg>& a, const QList<TValidatorErrorMsg>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].msgType != b[i].msgType || a[i].msgCode != b[i].msgCode || a[i].msgText != b[i].msgText)
            return false;
    return true;
}

// The first sequence's canvases as the manifest has them, read here on its own.
struct TShape {
    bool object = false;
    bool firstSequenceNotObject = false;
    int canvases = 0;
};

TShape ReadShape(std::string_view bytes)
{
    TShape shape;
    const auto parsed = jsonutil::TryParse(bytes);
    if (!parsed || !parsed->is_object())
        return shape;
    shape.object = true;
    const json::value* sequences = jsonutil::Find(parsed->get_object(), "sequences");
    if (!sequences || !sequences->is_array() || sequences->get_array().empty())
        return shape;
    const json::value& first = sequences->get_array().front();
    if (!first.is_object()) {
        shape.firstSequenceNotObject = true;
        return shape;
    }
    const json::value* canvases = jsonutil::Find(first.get_object(), "canvases");
    if (canvases && canvases->is_array())
        shape.canvases = int(canvases->get_array().size());
    return shape;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::TInputScope scope(size);
    const std::string_view bytes = fuzz::Bytes(data, size);

    TOutcome fromBytes;
    int canvasCount = -1;
    try {
        fromBytes.valid = ValidateManifest(bytes, fromBytes.messages, &canvasCount);
    } catch (const EFolianneError&) {
        fromBytes.raised = true;
    }

    const TShape shape = ReadShape(bytes);
    FUZZ_CHECK(canvasCount == shape.canvases);
    FUZZ_CHECK(fromBytes.raised == shape.firstSequenceNotObject);
    if (!shape.object) {
        FUZZ_CHECK(!fromBytes.valid);
        FUZZ_CHECK(fromBytes.messages.size() == 1 && fromBytes.messages.front().msgText == QLatin1String("Invalid JSON!"));
    }
    bool errorReported = false;
    for (const TValidatorErrorMsg& message : fromBytes.messages) {
        errorReported = errorReported || message.msgType == msgError || message.msgType == msgFatalError;
        FUZZ_CHECK(MessageLine(message).endsWith(message.msgText));
    }
    if (!fromBytes.raised)
        FUZZ_CHECK(fromBytes.valid == !errorReported);
    if (fromBytes.valid)
        FUZZ_CHECK(canvasCount > 0);

    // The text overload reads the same manifest (ill-formed bytes become
    // U+FFFD either way, and no message quotes the manifest). The text keeps
    // a leading byte-order mark, as the bytes do (QString::fromUtf8 drops it).
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    TOutcome fromText;
    try {
        fromText.valid = ValidateManifest(text, fromText.messages);
    } catch (const EFolianneError&) {
        fromText.raised = true;
    }
    FUZZ_CHECK(fromText.raised == fromBytes.raised);
    FUZZ_CHECK(fromText.valid == fromBytes.valid);
    FUZZ_CHECK(SameMessages(fromText.messages, fromBytes.messages));
    return 0;
}

#include "speech/manager/ErrorDescription.h"

#include "platform/async/CancellationToken.h"
#include "runtimes/hub/HubError.h"

#include <QCoreApplication>

namespace mb {

QString localizedErrorDescription(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const HubError& e) {
        return e.userText();  // its printed form is the log text
    } catch (const CancellationError&) {
        return QCoreApplication::translate("ErrorDescription", "The operation was cancelled.");
    } catch (const std::exception& e) {
        // The engines' and the toolkit's errors print their own sentence.
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QCoreApplication::translate("ErrorDescription", "An unknown error occurred.");
}


}  // namespace mb

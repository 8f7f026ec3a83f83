#include "GdalMessages.h"

namespace orvada {

void CPL_STDCALL GdalMessages::handle(CPLErr level, CPLErrorNum, const char *message)
{
    auto *self = static_cast<GdalMessages *>(CPLGetErrorHandlerUserData());
    if (self && level >= CE_Failure && message)
        self->m_last = QString::fromUtf8(message);
}

} // namespace orvada

#pragma once

#include "components/DisplayTransformation.h"
#include "components/ScreenDisplay.h"

#include <functional>

namespace orvada {

// A screen display that is its own transformation: setting VisibleBounds validates the
// rectangle and hands it to the function the owner gave.
class FunctionDisplay : public ScreenDisplay,
                        public DisplayTransformation,
                        public std::enable_shared_from_this<FunctionDisplay>
{
public:
    explicit FunctionDisplay(std::function<void(ExtentRect)> setBounds);

    DisplayTransformationRef Transformation() const override;
    void setVisibleBounds(ExtentRect bounds) override;

private:
    std::function<void(ExtentRect)> m_setBounds;
};

} // namespace orvada

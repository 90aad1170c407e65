#pragma once
// The tool bar's three pictures, drawn here: Setup (114), time zoom (115)
// and additional information (116).
#include <QIcon>

namespace sparkcheck {

QIcon SetupIcon();
QIcon TimeZoomIcon();
QIcon InformationIcon();

} // namespace sparkcheck

# Precompiled headers. Nearly every file of the application includes Qt, QCoro and the standard
# library, which make most of its preprocessed text (some 200,000 lines against a few hundred of
# its own): precompiled, they are parsed once per kind of target instead of once per file, which
# halves the compile time of a typical file. The test files keep the plain way for now: their
# larger header (with GoogleTest and QtTest) saved little there on a loaded machine.
# The lists hold only stable library headers that every file of the kind may see first: no X11,
# ICU or system header, whose macros a file must be free to order around.
set(SONORVELLE_PCH_core
    <algorithm> <chrono> <functional> <memory> <optional> <vector>
    <QByteArray> <QDateTime> <QHash> <QList> <QObject> <QPointer> <QString> <QStringList> <QUrl>
    <QVariant>
    <QCoro/QCoroTask>)
set(SONORVELLE_PCH_views ${SONORVELLE_PCH_core} <QtQml/qqmlregistration.h> <QColor> <QQuickItem>)

# sonorvelle_precompile_headers(TARGET KIND): gives TARGET the headers of KIND (core or views).
# The first target of a kind builds them; the others reuse that build, which holds as long as
# the targets of a kind are compiled with the same options (a mismatch fails the build: CMake
# adds -Winvalid-pch, and SONORVELLE_WERROR makes it an error).
function(sonorvelle_precompile_headers target kind)
    if(NOT DEFINED SONORVELLE_PCH_${kind})
        message(FATAL_ERROR "sonorvelle_precompile_headers: no headers of kind '${kind}'")
    endif()
    get_property(origin GLOBAL PROPERTY SONORVELLE_PCH_ORIGIN_${kind})
    if(origin)
        target_precompile_headers(${target} REUSE_FROM ${origin})
    else()
        target_precompile_headers(${target} PRIVATE ${SONORVELLE_PCH_${kind}})
        set_property(GLOBAL PROPERTY SONORVELLE_PCH_ORIGIN_${kind} ${target})
    endif()
endfunction()

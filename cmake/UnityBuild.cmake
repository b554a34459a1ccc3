# Unity builds. Most of a file's compile time goes on the Qt, QCoro and GoogleTest headers it
# parses, more than on its own code; eight files to a translation unit parse them once for eight.
# A file's helpers must then not meet another file's of the same name: the application's files keep
# distinct names in their unnamed namespaces, and each test file keeps its names in a namespace named
# after it.
#
# sonorvelle_unity_build(TARGET)
function(sonorvelle_unity_build target)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # GCC keeps quiet about a type with no linkage inside another only in the file it compiles;
    # merged, every file is an included one, and coroutine frames of lambdas would warn in all.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# The build's layers hold: a library's code compiles against the headers of the folders below it
# and cannot even find those of a folder above or beside it. Each case compiles one include with
# exactly the include path the library builds with.
#   cmake -DCXX=<compiler> -DLAYERS=<build>/layers -DWORK=<scratch dir> -P check.cmake
set(cases
    # library        include                        outcome
    "cv_support      shell/log.h                    refused"
    "cv_config       assets/asset_table.h           refused"
    "cv_shell        support/result.h               compiles"
    "cv_shell        links/deep_links.h             refused"
    "cv_shell        main/startup.h                 refused"
    "cv_console      links/deep_links.h             refused"
    "cv_links        console/put_connection.h       compiles"
    "cv_links        update/flow.h                  compiles"
    "cv_links        windows/geometry.h             refused"
    "cv_update       links/deep_links.h             refused"
    "cv_assets       config/blob_format.h           compiles"
    "cv_commands     main/bridge.h                  refused"
    "cv_platform_gtk main/startup.h                 refused"
    "cv_platform_gtk shell/log.h                    compiles")

file(MAKE_DIRECTORY ${WORK})
set(failures "")
foreach(case IN LISTS cases)
    string(REGEX REPLACE " +" ";" fields "${case}")
    list(GET fields 0 library)
    list(GET fields 1 header)
    list(GET fields 2 expected)
    string(MAKE_C_IDENTIFIER "${library}_${header}" probe)
    file(WRITE ${WORK}/${probe}.cpp "#include \"${header}\"\n")
    execute_process(
        COMMAND ${CXX} -std=c++23 -fsyntax-only -I${LAYERS}/${library} ${WORK}/${probe}.cpp
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(expected STREQUAL "compiles" AND NOT status EQUAL 0)
        string(APPEND failures "${library} cannot include ${header}, which is below it:\n${output}\n")
    elseif(expected STREQUAL "refused")
        if(status EQUAL 0)
            string(APPEND failures "${library} compiles with ${header}, which is not below it\n")
        elseif(NOT output MATCHES "${header}: No such file or directory")
            string(APPEND failures "${library} with ${header} failed for another reason:\n${output}\n")
        endif()
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
list(LENGTH cases count)
message(STATUS "${count} includes checked against the layers")

# The SMTP client, the message format and its encoders; the sends go to the
# SMTP test peer on loopback.
qz_add_test(test_mail_mime SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mime.cpp LIBS qz_mail)
qz_add_test(test_mail_smtp SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_smtp.cpp LIBS qz_mail qz_smtppeer)

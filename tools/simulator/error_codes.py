"""Result codes the simulated system answers with, and their texts. The texts are the storage
system's own and equal those of the client's message table, blanks included."""

SUCCESS = 0x0
NOT_SUPPORTED = 0x1
NOT_COMPLETED = 0x4
INVALID_PARAMETERS = 0x5
NUMBER_EMPTY = 0x1000003
NUMBER_INVALID = 0x1000004
NUMBER_OUT_OF_RANGE = 0x1000005
OUTPUT_FORMAT = 0x1000006
PARAMETER_TWICE = 0x1000007
SYNTAX_NOT_SUPPORTED = 0x1000016
SYNTAX_ERROR = 0x1000017
PARAMETER_MISSING = 0x1000019
FILENAME_INVALID = 0x100001C
PASSWORD_REQUIRED = 0x1000022
OBJECT_NOT_FOUND = 0x1000300
INCOMPLETE = 0x13FFFFE
NO_ACCESS = 0x6000001
ACCESS_DENIED = 0x6000002

SUCCESS_TEXT = "Operation completed successfully."

# One code and its whole text per line, as in the client's table.
MESSAGES = {
    NOT_SUPPORTED: "This operation is not supported. This function may not yet be implemented. (Error Code:0x1)",
    NOT_COMPLETED: "The specified operation could not be completed. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x4)",
    INVALID_PARAMETERS: "One or more specified parameters are invalid. (Error Code:0x5)",
    NUMBER_EMPTY: "The numeric parameter specified is empty. (Error Code:0x1000003)",
    NUMBER_INVALID: "The number specified is not valid. (Error Code:0x1000004)",
    NUMBER_OUT_OF_RANGE: "The number specified is out of range. (Error Code:0x1000005)",
    OUTPUT_FORMAT: "The specified output format is not supported. (Error Code:0x1000006)",
    PARAMETER_TWICE: "The same input parameter value is specified twice in the parameter list. (Error Code:0x1000007)",
    SYNTAX_NOT_SUPPORTED: "The specified syntax is not supported. (Error Code:0x1000016)",
    SYNTAX_ERROR: "There is a syntax error in the command. Please recheck the command syntax. (Error Code:0x1000017)",
    PARAMETER_MISSING: "A required parameter is missing from the CLI command. (Error Code:0x1000019)",
    FILENAME_INVALID: "The specified filename is invalid. (Error Code:0x100001c)",
    PASSWORD_REQUIRED: "The operation could not be performed because a password is required. Please specify the password in the command syntax, or update the Halvern CLI interface to be able to specify the password interactively. For more information, refer to the Halvern CLI User Guide. (Error Code:0x1000022)",
    OBJECT_NOT_FOUND: "The requested object could not be found on the system. Recheck the command name. (Error Code:0x1000300)",
    INCOMPLETE: "The specified operation could not be completed. Record the error code and go to the Brenlo Online Support website for all your support options. (Error Code:0x13ffffe)",
    NO_ACCESS: "You do not have access to perform the requested operation. (Error Code:0x6000001)",
    ACCESS_DENIED: "You are not authorized to perform the requested operation. Access is denied. (Error Code:0x6000002)",
}


def message(code):
    return SUCCESS_TEXT if code == SUCCESS else MESSAGES[code]

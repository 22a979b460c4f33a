/* Step 8 -> 9: the address a letter went to. */

-- @unless-column EMAILS.WHOM
ALTER TABLE EMAILS ADD WHOM VARCHAR(30);

UPDATE EMAILS SET WHOM = 'основной Email-адрес клиента' WHERE WHOM IS NULL;

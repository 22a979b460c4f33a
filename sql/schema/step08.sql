/* Step 8 -> 9: the address a letter went to. */

ALTER TABLE EMAILS ADD WHOM VARCHAR(30);

UPDATE EMAILS SET WHOM = 'основной Email-адрес клиента';
